// The connector stand-in for tests: appends its arguments, separated by tabs, as one line to
// the file named by FAKE_CONNECTOR_RECORD and exits with FAKE_CONNECTOR_EXIT (default 0). With
// FAKE_CONNECTOR_HOLD it hangs after recording until the file it names exists.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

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
    if (const char* hold = std::getenv("FAKE_CONNECTOR_HOLD")) {
        for (;;) {
            if (std::FILE* released = std::fopen(hold, "r")) {
                std::fclose(released);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    const char* code = std::getenv("FAKE_CONNECTOR_EXIT");
    return code ? std::atoi(code) : 0;
}
