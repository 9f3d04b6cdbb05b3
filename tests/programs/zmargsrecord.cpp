// A stand-in for a program of a package: it appends its working folder and
// arguments to "<its name>.args" in its working folder (one per line, a
// block per run ending with "--end--"). A command line that ends with
// "-silent" is done at once, as a program's own install or control command;
// any other runs until the process is ended, as a server or proxy does.
// Tests copy it under the name of the program it stands in for.
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

int main(int argc, char **argv)
{
    char cwd[PATH_MAX] = "";
    if (!getcwd(cwd, sizeof cwd))
        return 1;
    const char *slash = std::strrchr(argv[0], '/');
    std::string file = std::string(slash ? slash + 1 : argv[0]) + ".args";
    if (FILE *out = std::fopen(file.c_str(), "a")) {
        std::fprintf(out, "cwd=%s\n", cwd);
        for (int i = 1; i < argc; ++i)
            std::fprintf(out, "%s\n", argv[i]);
        std::fputs("--end--\n", out);
        std::fclose(out);
    }
    if (argc > 1 && std::strcmp(argv[argc - 1], "-silent") == 0)
        return 0;
    for (;;)
        pause();
}
