#include "inspect/json.h"

#include "base/utf8.h"

namespace kelpo {

void json_escape(const std::string& text, TextBuffer& out) {
    const std::string valid = valid_utf8(text);
    for (std::size_t i = 0; i < valid.size(); ++i) {
        unsigned char b = static_cast<unsigned char>(valid[i]);
        if (b >= 0x80) {
            // A hidden control as its escape (the same character to a
            // parser), so that the document's text does not hide it.
            i += append_shown_character(out, valid, i) - 1;
            continue;
        }
        switch (b) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (b < 0x20) {
                    append_code_escape(out, b);
                } else {
                    out += static_cast<char>(b);
                }
        }
    }
}

void JsonWriter::separate() {
    if (after_key) {
        after_key = false;
        return;
    }
    if (first.empty()) return;
    if (!first.back()) out += ',';
    first.back() = false;
}

void JsonWriter::begin_object() {
    separate();
    out += '{';
    first.push_back(true);
}

void JsonWriter::end_object() {
    out += '}';
    first.pop_back();
}

void JsonWriter::begin_array() {
    separate();
    out += '[';
    first.push_back(true);
}

void JsonWriter::end_array() {
    out += ']';
    first.pop_back();
}

void JsonWriter::key(const char* name) {
    separate();
    out += '"';
    json_escape(name, out);
    out += "\":";
    after_key = true;
}

void JsonWriter::string(const std::string& text) {
    separate();
    out += '"';
    json_escape(text, out);
    out += '"';
}

void JsonWriter::number(std::int64_t value) {
    separate();
    out += std::to_string(value);
}

void JsonWriter::number(std::uint64_t value) {
    separate();
    out += std::to_string(value);
}

void JsonWriter::boolean(bool value) {
    separate();
    out += value ? "true" : "false";
}

void JsonWriter::null() {
    separate();
    out += "null";
}

}  // namespace kelpo
