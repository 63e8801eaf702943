#include "programs/options.h"

#include <algorithm>
#include <cstring>

#include "base/utf8.h"

namespace kelpo {

namespace {

// The help's option column: labels up to this wide have their text beside
// them, longer ones on the line below.
constexpr std::size_t kLabelWidth = 24;

const Option* find_long(const Program& program, std::string_view name) {
    for (const Option& o : program.options) {
        if (o.long_name != nullptr && name == o.long_name) return &o;
    }
    return nullptr;
}

const Option* find_short(const Program& program, char letter) {
    for (const Option& o : program.options) {
        if (o.short_name != nullptr && o.short_name[1] == letter && o.short_name[2] == '\0') return &o;
    }
    return nullptr;
}

std::string quoted(std::string_view text) { return "'" + shown_name(std::string(text)) + "'"; }

std::string label(const Option& o) {
    std::string text;
    for (const char* name : {o.short_name, o.long_name}) {
        if (name == nullptr) continue;
        if (!text.empty()) text += ", ";
        text += name;
        if (o.value != nullptr) text = text + (o.value[0] == '[' ? "" : " ") + o.value;
    }
    return text;
}

std::string try_line(const Program& program) { return std::string("Try '") + program.name + " --help'.\n"; }

// "Usage: " and the first form, the others under it.
std::string synopsis(const Program& program) {
    std::string text;
    const char* line = program.usage;
    for (bool first = true; *line != '\0'; first = false) {
        const char* end = std::strchr(line, '\n');
        if (end == nullptr) end = line + std::strlen(line);
        text += first ? "Usage: " : "       ";
        text.append(line, end);
        text += '\n';
        line = *end == '\n' ? end + 1 : end;
    }
    return text;
}

}  // namespace

std::string help_text(const Program& program) {
    std::string text = synopsis(program);
    text += program.about;
    text += '\n';
    std::size_t width = 0;
    for (const Option& o : program.options) {
        std::size_t length = label(o).size();
        if (length <= kLabelWidth) width = std::max(width, length);
    }
    const std::string indent(2 + width + 2, ' ');
    for (const Option& o : program.options) {
        std::string name = label(o);
        text += "  " + name;
        if (name.size() > width) {
            text += "\n" + indent;
        } else {
            text += std::string(width - name.size() + 2, ' ');
        }
        for (const char* c = o.help; *c != '\0'; ++c) {
            text += *c;
            if (*c == '\n') text += indent;
        }
        text += '\n';
    }
    if (*program.more != '\0') {
        text += '\n';
        text += program.more;
    }
    return text;
}

int usage_error(const Program& program, Process& process, const std::string& problem) {
    log_printf(process.log, "%s: %s\n%s", program.name, local_text(problem.c_str()).c_str(), try_line(program).c_str());
    return 1;
}

int short_usage(const Program& program, Process& process) {
    log_printf(process.log, "%s%s", synopsis(program).c_str(), try_line(program).c_str());
    return 1;
}

std::string option_name(const Argument& argument) {
    std::string name = argument.text;
    if (name.rfind("--", 0) == 0) {
        if (std::size_t equals = name.find('='); equals != std::string::npos) name.resize(equals);
    } else if (name.size() > 2) {
        name.resize(2);
    }
    return name;
}

int scan_command_line(const Program& program, int argc, const char* const* argv, Process& process,
                      std::vector<Argument>& arguments) {
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (options_end || arg[0] != '-' || arg[1] == '\0') {
            arguments.push_back(Argument{kOperand, arg, nullptr});
            continue;
        }
        if (std::strcmp(arg, "--") == 0) {
            options_end = true;
            continue;
        }
        const Option* option = nullptr;
        const char* value = nullptr;
        std::string_view name = arg;
        if (arg[1] == '-') {
            if (const char* equals = std::strchr(arg, '=')) {
                name = std::string_view(arg, static_cast<std::size_t>(equals - arg));
                value = equals + 1;
            }
            option = find_long(program, name);
            if (option != nullptr && option->value == nullptr && value != nullptr) {
                return usage_error(program, process, "option " + quoted(name) + " takes no value");
            }
        } else {
            option = find_short(program, arg[1]);
            if (option != nullptr && arg[2] != '\0') {
                // "-j8": the value attached; a letter of an option without one is not.
                if (option->value == nullptr) option = nullptr;
                value = arg + 2;
            }
        }
        if (option == nullptr) return usage_error(program, process, "unknown option " + quoted(arg));
        if (option->value != nullptr && value == nullptr && option->value[0] != '[') {
            if (i + 1 >= argc) return usage_error(program, process, "option " + quoted(name) + " needs a value");
            value = argv[++i];
        }
        if (option->id == kHelp || option->id == kVersion) {
            if (finish_stdout(process, option->id == kHelp ? help_text(program) : program.version)) return 0;
            log_printf(process.log, "%s: cannot write to standard output\n", program.name);
            return 1;
        }
        arguments.push_back(Argument{option->id, arg, value});
    }
    return -1;
}

}  // namespace kelpo
