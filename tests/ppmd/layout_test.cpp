// The codec's files form layers: no two of its modules (a header and its
// source) include each other, directly or round a longer circle.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>

namespace {

// Module (file name without extension) -> the ppmd modules its files include.
std::map<std::string, std::set<std::string>> ppmd_includes()
{
    const std::string dir = std::string(BLOCKTALLY_SOURCE_DIR) + "/src/ppmd";
    std::map<std::string, std::set<std::string>> deps;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr)
        return deps;
    const std::regex include(R"(^\s*#\s*include\s*"ppmd/([A-Za-z0-9_]+)\.h")");
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        const size_t dot = name.rfind('.');
        if (dot == std::string::npos || (name.substr(dot) != ".h" && name.substr(dot) != ".cpp"))
            continue;
        const std::string module = name.substr(0, dot);
        deps[module];
        std::ifstream in(dir + "/" + name);
        std::smatch m;
        for (std::string line; std::getline(in, line);)
            if (std::regex_search(line, m, include) && m[1] != module)
                deps[module].insert(m[1]);
    }
    closedir(d);
    return deps;
}

// A module reachable from itself, or "" when there is none.
std::string circle_through(const std::map<std::string, std::set<std::string>>& deps)
{
    for (const auto& [start, _] : deps) {
        std::set<std::string> seen;
        std::vector<std::string> todo(deps.at(start).begin(), deps.at(start).end());
        while (!todo.empty()) {
            const std::string m = todo.back();
            todo.pop_back();
            if (m == start)
                return start;
            if (!seen.insert(m).second || deps.count(m) == 0)
                continue;
            todo.insert(todo.end(), deps.at(m).begin(), deps.at(m).end());
        }
    }
    return "";
}

TEST(PpmLayout, NoModulesIncludeEachOther)
{
    const auto deps = ppmd_includes();
    ASSERT_GT(deps.size(), 5u) << "no sources found";
    EXPECT_EQ(circle_through(deps), "");
    // The circle finder itself: a two-module circle and a longer one.
    EXPECT_EQ(circle_through({{"a", {"b"}}, {"b", {"a"}}}), "a");
    EXPECT_EQ(circle_through({{"a", {"b"}}, {"b", {"c"}}, {"c", {"a"}}, {"d", {}}}), "a");
    EXPECT_EQ(circle_through({{"a", {"b"}}, {"b", {"c"}}, {"c", {}}}), "");
}

}  // namespace
