// What the two halves of the safe write share (safe_write.cpp): the names
// of temporary files and the table the signal handler reads.
#pragma once

#include <string>

#include "base/safe_write.h"

namespace kelpo::safe_write_detail {

// ".PROGRAM-XXXXXXXXXXXX.tmp": a name no other writer is likely to pick.
std::string temp_name(const char* program, unsigned attempt);
// True when `name` (a bare file name) has the pattern temp_name gives.
bool is_temp_name(const std::string& name, const char* program);

inline constexpr int kNoSlot = -1;     // not known to the handler (none asked for, or all taken)
inline constexpr int kStopping = -2;   // the process is ending: no file is to be created

// Makes `out.temp` known to the handler before the file is created; the
// slot then says the file exists, and is released once it is gone.
int claim_slot(const std::string& temp);
void slot_created(int slot);
void release_slot(SafeFile& out);

// Removes a file from a signal handler.
void unlink_in_handler(const char* name);

}  // namespace kelpo::safe_write_detail
