#include "known_answers.h"

#include <sstream>

#include "platform/dos/cp932.h"
#include "test_support.h"

namespace zoltest {

namespace {

std::string from_hex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

}  // namespace

std::string known_answer_file(const std::string& file) {
    return file_bytes(std::string(ZOL_STRONG_KAT_DIR) + "/" + file);
}

std::vector<KnownAnswer> known_answer_cases(const std::string& file) {
    std::vector<KnownAnswer> cases;
    KnownAnswer current;
    std::istringstream in(known_answer_file(file));
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] == '#') continue;
        const std::size_t eq = line.find(" =");
        if (eq == std::string::npos) {
            if (!current.empty()) cases.push_back(std::move(current));
            current.clear();
            continue;
        }
        current[line.substr(0, eq)] = from_hex(eq + 3 < line.size() ? line.substr(eq + 3) : "");
    }
    if (!current.empty()) cases.push_back(std::move(current));
    return cases;
}

std::uint64_t little_endian(const std::string& bytes) {
    std::uint64_t v = 0;
    for (std::size_t i = bytes.size(); i-- > 0;) v = v << 8 | static_cast<unsigned char>(bytes[i]);
    return v;
}

std::string known_answer_format(const KnownAnswer& inputs) {
    return "strong:m=" + std::to_string(little_endian(inputs.at("m")) / 1024) +
           "M,t=" + std::to_string(little_endian(inputs.at("t"))) + (inputs.at("pad")[0] ? "" : ",pad=off");
}

std::vector<std::string> write_known_answer_files(const Scratch& s, const std::vector<KnownAnswer>& cases) {
    std::vector<std::string> names;
    for (std::size_t i = 1; i < cases.size(); ++i) {
        const std::string name = dos::utf8_from_cp932(cases[i].at("name")).value_or("?");
        const std::string& d = cases[i].at("date");  // year (2 bytes), month, day, hour, minute, second
        s.write(name, cases[i].at("data"));
        set_mtime(s.host(name), static_cast<int>(little_endian(d.substr(0, 2))), d[2], d[3], d[4], d[5],
                  d[6]);
        names.push_back(name);
    }
    return names;
}

}  // namespace zoltest
