#pragma once

#include <string>

// The executable's file name without directory and extension, from argv[0]. A link's
// own name counts, so one program serves every brand under its links' names.
std::string ExecutableName(const std::string& argv0);

// The command-line tail: the arguments after the program's name joined by single blanks.
// It names the trace file, so it is taken before Qt could see and consume options.
std::string CommandLineTail(int argc, const char* const* argv);
