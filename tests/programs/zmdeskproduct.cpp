// A product's program for the desktop agent's tests, copied under the name a
// manifest gives it (a script's image name would be its interpreter's).
// Each start appends one line "<arguments>|<working folder>|<pid>" to
// "<own name>.calls" beside its executable, then sleeps for ten minutes; a
// call with "-silent" (the control forms of the VNC server) ends at once.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char **argv)
{
    char self[PATH_MAX] = "";
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return 2;
    self[n] = 0;
    std::string args;
    bool control = false;
    for (int i = 1; i < argc; ++i) {
        args += (i > 1 ? " " : "") + std::string(argv[i]);
        control = control || std::strcmp(argv[i], "-silent") == 0;
    }
    char cwd[PATH_MAX] = "";
    if (!::getcwd(cwd, sizeof cwd))
        cwd[0] = 0;
    std::string record = std::string(self) + ".calls";
    if (FILE *f = std::fopen(record.c_str(), "a")) {
        std::fprintf(f, "%s|%s|%d\n", args.c_str(), cwd, static_cast<int>(getpid()));
        std::fclose(f);
    }
    if (control)
        return 0;
    for (int i = 0; i < 600; ++i)
        ::sleep(1);
    return 0;
}
