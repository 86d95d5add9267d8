#include "ops_support.h"

#include <algorithm>

namespace opstest {

RunResult run_zol(const std::vector<std::string>& args, const std::string& cwd,
                  const std::map<std::string, std::string>& env) {
    return zoltest::run_program(ZOL_PROGRAM, cwd, {args, env});
}

std::string in_folder(const std::string& text, const Scratch& s) {
    std::string out = text;
    const std::string dir = s.dos();
    for (std::size_t at = out.find("{D}"); at != std::string::npos; at = out.find("{D}", at + dir.size()))
        out.replace(at, 3, dir);
    return out;
}

std::vector<std::string> listed_names(const Scratch& s, const std::string& archive,
                                      const std::string& password) {
    const RunResult r = run_zol({"-p", password, "-t", archive}, s.path());
    std::vector<std::string> names;
    const std::string mark = utf8(u8"ロック名： ");
    for (std::size_t at = r.out.find(mark); at != std::string::npos; at = r.out.find(mark, at)) {
        at += mark.size();
        names.push_back(r.out.substr(at, r.out.find('\n', at) - at));
    }
    return names;
}

std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace opstest
