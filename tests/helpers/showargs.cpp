// test-showargs: writes what it was started with to the file $REMVEX_TEST_REPORT
// ("cwd=DIR", "std=" and what descriptors 0, 1 and 2 lead to, "fds=" and each
// descriptor above 2, then "arg=" per argument) and exits 7.
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    const char* report = std::getenv("REMVEX_TEST_REPORT");
    if (!report) {
        return 2;
    }
    std::ofstream out(report);
    char cwd[PATH_MAX];
    out << "cwd=" << (::getcwd(cwd, sizeof cwd) ? cwd : "?") << "\n";
    out << "std=";
    for (int fd = 0; fd <= 2; ++fd) {
        std::string target(PATH_MAX, '\0');
        std::string link = "/proc/self/fd/" + std::to_string(fd);
        ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
        target.resize(n > 0 ? static_cast<size_t>(n) : 0);
        out << (fd > 0 ? " " : "") << (n > 0 ? target : "closed");
    }
    out << "\n";
    // Its own report file and listing do not count.
    out << "fds=";
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (dirent* entry = ::readdir(dir)) {
            int fd = std::atoi(entry->d_name);
            std::string target(PATH_MAX, '\0');
            std::string link = std::string("/proc/self/fd/") + entry->d_name;
            ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
            target.resize(n > 0 ? static_cast<size_t>(n) : 0);
            if (fd > 2 && fd != ::dirfd(dir) && target != report) {
                out << " " << fd;
            }
        }
        ::closedir(dir);
    }
    out << "\n";
    for (int i = 0; i < argc; ++i) {
        out << "arg=" << argv[i] << "\n";
    }
    return 7;
}
