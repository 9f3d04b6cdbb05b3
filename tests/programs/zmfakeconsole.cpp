// A console program for the managers' tests, installed (copied) under the
// name of the program it stands in for, e.g. <home>/ksagent.
//
// Each run appends to "<program>.calls" one record: "run", "cwd:<folder>",
// then "arg:<argument>" per argument, each on its own line. It prints the
// bytes of "<program>.<option>.out" (option: the first argument without its
// leading '-'), else of "<program>.out", else nothing, on standard output,
// and always one line on standard error, which the callers must not see.
// When "<program>.<option>.to" holds a number n, the bytes go instead into
// the file named by argv[n] (a report file; argv[1] is the option),
// created or cut first.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits.h>
#include <string>
#include <unistd.h>

namespace
{

bool readFile(const std::string &path, std::string *text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    std::string self = argv[0];
    char cwd[PATH_MAX] = "";
    if (!getcwd(cwd, sizeof cwd))
        cwd[0] = '\0';
    {
        std::ofstream calls(self + ".calls", std::ios::app | std::ios::binary);
        calls << "run\ncwd:" << cwd << '\n';
        for (int i = 1; i < argc; ++i)
            calls << "arg:" << argv[i] << '\n';
    }
    std::string option = argc > 1 ? argv[1] : "";
    if (!option.empty() && option[0] == '-')
        option.erase(0, 1);
    std::string out;
    if (option.empty() || !readFile(self + "." + option + ".out", &out))
        readFile(self + ".out", &out);
    std::string to;
    if (!option.empty() && readFile(self + "." + option + ".to", &to)) {
        int n = std::atoi(to.c_str());
        if (n > 0 && n < argc)
            std::ofstream(argv[n], std::ios::binary | std::ios::trunc) << out;
    } else {
        std::fwrite(out.data(), 1, out.size(), stdout);
    }
    std::fputs("fake console: error output\n", stderr);
    return 0;
}
