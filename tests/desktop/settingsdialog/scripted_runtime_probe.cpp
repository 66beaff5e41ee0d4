// A stand-in for the add-on runtime probe: what it answers is chosen by SCRIPTED_PROBE_MODE.
//   ready | missing      a verdict with that word and the detail "detail of <kind>"
//   word:<w>             a verdict with the word <w>
//   detail:<n>           a "ready" verdict whose detail is n characters long
//   bytes:<n>            a "ready" verdict padded to exactly n bytes
//   flood:<n>            the same, then a long sleep instead of the exit
//   exit1                a valid verdict, then exit code 1
//   crash                a valid verdict, then an abort
//   sleep                no verdict, a long sleep
// Arguments other than "--kind <word> --addon-file <path>" end it with code 1 and no output.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 5 || std::strcmp(argv[1], "--kind") != 0 || std::strcmp(argv[3], "--addon-file") != 0)
        return 1;
    const char* env = std::getenv("SCRIPTED_PROBE_MODE");
    const std::string mode = env ? env : "ready";
    const auto verdict = [](const std::string& word, const std::string& detail) {
        return "{\"status\":\"" + word + "\",\"detail\":\"" + detail + "\"}";
    };
    std::string out;
    if (mode == "sleep") {
        sleep(60);
        return 0;
    } else if (mode.rfind("word:", 0) == 0) {
        out = verdict(mode.substr(5), "");
    } else if (mode.rfind("detail:", 0) == 0) {
        out = verdict("ready", std::string(std::stoul(mode.substr(7)), 'd'));
    } else if (mode.rfind("bytes:", 0) == 0 || mode.rfind("flood:", 0) == 0) {
        const std::size_t total = std::stoul(mode.substr(6));
        const std::size_t frame = verdict("ready", "").size();
        out = verdict("ready", std::string(total - frame, 'x'));
    } else if (mode == "exit1" || mode == "crash") {
        out = verdict("ready", "");
    } else {
        out = verdict(mode, std::string("detail of ") + argv[2]);
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    if (mode == "exit1")
        return 1;
    if (mode == "crash")
        std::abort();
    if (mode.rfind("flood:", 0) == 0)
        sleep(60);
    return 0;
}
