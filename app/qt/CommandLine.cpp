/*
 * Reduces argv[0] to a bare program name and joins the remaining arguments into one
 * blank-separated string.
 */
#include "CommandLine.h"

std::string ExecutableName(const std::string& argv0) {
    const std::string::size_type slash = argv0.find_last_of("/\\");
    // Splits on both / and \, so "dir\tool.exe" and "dir/tool" both give "tool".
    std::string name = slash == std::string::npos ? argv0 : argv0.substr(slash + 1);
    const std::string::size_type dot = name.rfind('.');
    // A leading dot belongs to the name (".hidden"), not to an extension.
    if (dot != std::string::npos && dot > 0) {
        // Only the last extension is removed: "a.b.exe" gives "a.b".
        name.erase(dot);
    }
    return name;
}

std::string CommandLineTail(int argc, const char* const* argv) {
    std::string tail;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) {
            tail += ' ';
        }
        // Arguments are joined as they are, so an argument holding a blank cannot be told from two
        // arguments.
        tail += argv[i];
    }
    return tail;
}
