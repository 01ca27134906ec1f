#pragma once

#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Every line of a trace file with its 16-character stamp (or the 16 blanks of a dump's
// second line) cut off. Read in text mode, so the CR LF line ends that Windows stores come
// back as "\n".
inline std::vector<std::string> ReadTraceLines(const std::string& path) {
    std::ifstream file(path);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(file, line)) {
        lines.push_back(line.size() >= 16 ? line.substr(16) : line);
    }
    return lines;
}

// The records of a trace file without their time stamps. A record starts at a line that
// begins with the stamp "YYYYMMDD:HHMMSS "; lines without one (a dump's second line, a
// line break inside a message or a dumped LF) belong to the record before them.
// Read in text mode, so the CR LF line ends that Windows stores come back as "\n".
inline std::vector<std::string> ReadTraceRecords(const std::string& path) {
    std::ifstream file(path);
    std::stringstream content;
    content << file.rdbuf();
    const auto isStamp = [](const std::string& line) {
        if (line.size() < 16 || line[8] != ':' || line[15] != ' ') {
            return false;
        }
        for (int i = 0; i < 15; ++i) {
            if (i != 8 && !std::isdigit(static_cast<unsigned char>(line[i]))) {
                return false;
            }
        }
        return true;
    };
    std::vector<std::string> records;
    std::string line;
    while (std::getline(content, line)) {
        if (isStamp(line)) {
            records.push_back(line.substr(16));
        } else if (!records.empty()) {
            records.back() += "\n" + line;
        }
    }
    return records;
}

// The records that the dialog itself writes: its progress lines and the status texts it
// logs. Device lines (operation names, dumps, their failure texts) are left out.
inline std::vector<std::string> DialogRecords(const std::vector<std::string>& records,
                                              const std::vector<std::string>& statusTexts) {
    std::vector<std::string> ours;
    for (const std::string& record : records) {
        bool keep = record.rfind("vandrelDlg: ", 0) == 0 ||
                    (record.rfind("<", 0) == 0 &&
                     record.find("> communication error:\nError: ") != std::string::npos);
        for (const std::string& status : statusTexts) {
            keep = keep || record.rfind(status, 0) == 0;
        }
        if (keep) {
            ours.push_back(record);
        }
    }
    return ours;
}
