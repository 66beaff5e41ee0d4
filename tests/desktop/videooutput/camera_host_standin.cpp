// A stand-in for the virtual camera host: answers as KELMAR_TEST_CAMERA_HOST says ("camera <path>",
// "failed <hex>", or "silent" to end without a word), writes its process id to
// KELMAR_TEST_CAMERA_HOST_PID when set, and then waits to be ended.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

int main()
{
    if (const char* pidFile = std::getenv("KELMAR_TEST_CAMERA_HOST_PID")) {
        if (FILE* f = std::fopen(pidFile, "w")) {
            std::fprintf(f, "%d\n", int(getpid()));
            std::fclose(f);
        }
    }
    const char* answer = std::getenv("KELMAR_TEST_CAMERA_HOST");
    if (!answer || std::strcmp(answer, "silent") == 0)
        return 0;
    std::printf("%s\n", answer);
    std::fflush(stdout);
    if (std::strncmp(answer, "failed ", 7) == 0)
        return 1;
    for (;;)
        pause();
}
