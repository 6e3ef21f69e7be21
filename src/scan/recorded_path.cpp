#include "scan/recorded_path.h"

#include "platform/platform.h"

#include <string>
#include <vector>

namespace {

// The names of a path, "" and "." left out; ".." takes back the name before
// it when there is one and is kept otherwise.
std::vector<std::string> path_names(const std::string& path)
{
    std::vector<std::string> names;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos)
            slash = path.size();
        std::string name = path.substr(start, slash - start);
        if (name == "..") {
            if (!names.empty() && names.back() != "..")
                names.pop_back();
            else
                names.push_back(name);
        } else if (!name.empty() && name != ".") {
            names.push_back(name);
        }
        start = slash + 1;
    }
    return names;
}

bool ends_with(const std::vector<std::string>& names, const std::vector<std::string>& tail)
{
    if (tail.size() > names.size())
        return false;
    for (size_t i = 0; i < tail.size(); ++i)
        if (names[names.size() - tail.size() + i] != tail[i])
            return false;
    return true;
}

}  // namespace

bool path_may_be_recorded(const char* path, const char* recorded)
{
    // Above its last "..", the recorded path climbed from a directory that is
    // not known here: only the names below it are certain.
    std::vector<std::string> tail = path_names(recorded);
    size_t climbed = 0;
    for (size_t i = 0; i < tail.size(); ++i)
        if (tail[i] == "..")
            climbed = i + 1;
    tail.erase(tail.begin(), tail.begin() + static_cast<std::ptrdiff_t>(climbed));
    if (tail.empty())
        return true;
    // The recording run may have walked through a link to a directory, so the
    // path is compared both as written and with its links resolved. When it
    // cannot be made absolute, nothing tells the two files apart.
    std::string real;
    if (platform_real_path(path, &real) != 0)
        return true;
    if (ends_with(path_names(real), tail))
        return true;
    std::string absolute = path;
    if (absolute[0] != '/') {
        std::string working;
        if (platform_working_directory(&working) != 0)
            return true;
        absolute = working + "/" + absolute;
    }
    return ends_with(path_names(absolute), tail);
}
