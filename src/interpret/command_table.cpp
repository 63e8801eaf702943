#include "interpret/command_table.h"


namespace kelpo {

namespace {

const CommandRow<NullSink>& row_of(std::uint8_t opcode) { return kCommandTable<NullSink>[command_row(opcode)]; }

}  // namespace

const char* command_name(std::uint8_t opcode) { return row_of(opcode).name; }

Operands command_operands(std::uint8_t opcode) { return row_of(opcode).operands; }

bool command_stepped_over(std::uint8_t opcode) { return row_of(opcode).handle == &step_over<NullSink>; }

std::string describe_command(const CommandRecord& command, const std::vector<Event>& events,
                             std::uint32_t repeat_count) {
    const CommandRow<NullSink>& row = row_of(command.opcode);
    return row.describe(CommandView{row.name, command, events, repeat_count});
}

}  // namespace kelpo
