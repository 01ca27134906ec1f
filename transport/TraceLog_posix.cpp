/*
 * Opens the trace file on POSIX by passing the name unchanged to fopen for writing.
 */
#include "TraceLog.h"

std::FILE* TraceLog::Open(const char* fileName) {
    return std::fopen(fileName, "w");
}
