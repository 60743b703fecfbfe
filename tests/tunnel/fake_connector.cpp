// The connector stand-in for tests: appends its arguments, separated by tabs, as one line to
// the file named by FAKE_CONNECTOR_RECORD and exits with FAKE_CONNECTOR_EXIT (default 0).

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    const char* record = std::getenv("FAKE_CONNECTOR_RECORD");
    if (!record)
        return 99;
    std::FILE* f = std::fopen(record, "a");
    if (!f)
        return 98;
    for (int i = 1; i < argc; ++i)
        std::fprintf(f, i > 1 ? "\t%s" : "%s", argv[i]);
    std::fputc('\n', f);
    std::fclose(f);
    const char* code = std::getenv("FAKE_CONNECTOR_EXIT");
    return code ? std::atoi(code) : 0;
}
