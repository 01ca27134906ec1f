#pragma once

#include <string>

// The executable's file name without directory and extension, from argv[0]. A link's
// own name counts, so one program serves every brand under its links' names.
std::string ExecutableName(const std::string& argv0);

// The brand letter: the first character of the executable's name, upper-cased when it is
// an ASCII a-z; 'F' and 'X' mean Zevrin, everything else Morvanlek. NUL for an empty name.
char BrandLetter(const std::string& executableName);

// The command-line tail: the arguments after the program's name joined by single blanks.
// It names the trace file, so it is taken before Qt could see and consume options.
std::string CommandLineTail(int argc, const char* const* argv);
