// tandrel-connector (Linux): brings the application's WireGuard tunnels up and down through
// wg-quick, answering the two tunnel-service switches the application uses:
//
//   tandrel-connector /installtunnelservice /absolute/path/<name>.conf
//   tandrel-connector /uninstalltunnelservice <name>
//
// It needs root. Run by a user it asks for administrator rights for this one command (sudo
// without a password when a rule allows it, else polkit's pkexec in a graphical session).
// Everything it is given is checked before that: names follow the tunnel-name rule and start
// with "tn", and a configuration may hold only the keys the application writes (wg-quick
// would run PreUp/PostUp/... lines as root commands). No shell is ever involved.
//
// wg-quick is given a root-owned copy of the checked file in /run/tandrel-connector, which
// also lets a later uninstall find it by name; without the copy (after a reboot the tunnel is
// gone as well) the WireGuard interface is deleted directly.
//
// Exit code: wg-quick's (0 on success), 2 for arguments or a configuration it refuses, 1 for
// anything else that failed.

#include "platform/tunnel_name.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <net/if.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr int kRefused = 2;
constexpr int kFailed = 1;
constexpr const char* kStateDir = "/run/tandrel-connector";
constexpr const char* kSafePath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
constexpr std::size_t kMaxConfigSize = 64 * 1024;

void say(const std::string& message) { std::fprintf(stderr, "tandrel-connector: %s\n", message.c_str()); }

struct Request {
    bool install = false;
    std::string name;
    std::string configPath; // install only
};

std::string lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

bool isOwnTunnelName(std::string_view name)
{
    return Platform::isValidTunnelName(name) && name.size() > Platform::kTunnelNamePrefix.size()
        && name.substr(0, Platform::kTunnelNamePrefix.size()) == Platform::kTunnelNamePrefix;
}

std::optional<Request> parseArguments(int argc, char** argv, std::string& error)
{
    if (argc != 3) {
        error = "usage: tandrel-connector /installtunnelservice /absolute/path/<name>.conf\n"
                "       tandrel-connector /uninstalltunnelservice <name>";
        return std::nullopt;
    }
    const std::string_view action = argv[1];
    const std::string_view value = argv[2];
    Request request;
    if (action == "/uninstalltunnelservice") {
        if (!isOwnTunnelName(value)) {
            error = "\"" + std::string(value) + "\" is not a tunnel name of this application";
            return std::nullopt;
        }
        request.name = value;
        return request;
    }
    if (action != "/installtunnelservice") {
        error = "unknown switch \"" + std::string(action) + "\"";
        return std::nullopt;
    }
    request.install = true;
    const std::size_t slash = value.rfind('/');
    const std::string_view base = slash == std::string_view::npos ? value : value.substr(slash + 1);
    bool ok = !value.empty() && value.front() == '/' && base.size() > 5 && base.substr(base.size() - 5) == ".conf";
    if (ok)
        request.name = base.substr(0, base.size() - 5);
    ok = ok && isOwnTunnelName(request.name);
    // No "." or ".." components: the path names the file it seems to.
    for (std::size_t start = 1; ok && start <= value.size();) {
        std::size_t end = value.find('/', start);
        if (end == std::string_view::npos)
            end = value.size();
        const std::string_view part = value.substr(start, end - start);
        ok = part != "." && part != "..";
        start = end + 1;
    }
    if (!ok) {
        error = "\"" + std::string(value) + "\" is not an absolute path to <tunnel name>.conf";
        return std::nullopt;
    }
    request.configPath = value;
    return request;
}

bool valueCharsAllowed(std::string_view key, std::string_view value)
{
    auto only = [&](std::string_view extra, bool letters) {
        for (char c : value) {
            bool ok = (c >= '0' && c <= '9') || extra.find(c) != std::string_view::npos
                || (letters && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
                || (!letters && ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')));
            if (!ok)
                return false;
        }
        return !value.empty();
    };
    if (key == "address" || key == "allowedips")
        return only(":./, ", false);
    if (key == "privatekey" || key == "publickey" || key == "presharedkey")
        return only("+/=", true);
    if (key == "listenport" || key == "persistentkeepalive")
        return only("", true);
    return only(".:[]_-", true); // endpoint: host:port
}

// The keys the application writes, and the harmless peer options. Keys are matched without
// regard to case, as wg-quick matches them.
std::string checkConfig(const std::string& text)
{
    static const std::vector<std::string_view> interfaceKeys{"privatekey", "address", "listenport"};
    static const std::vector<std::string_view> peerKeys{"publickey", "endpoint", "allowedips", "presharedkey",
                                                        "persistentkeepalive"};
    enum { none, interfaceSection, peerSection } section = none;
    bool sawInterface = false;
    std::size_t lineNumber = 0;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string_view line(text.data() + start, end - start);
        start = end + 1;
        ++lineNumber;
        const std::string where = "line " + std::to_string(lineNumber) + " of the configuration";
        for (char c : line)
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || static_cast<unsigned char>(c) >= 0x7f)
                return where + " holds a control or non-ASCII character";
        line = trim(line.substr(0, line.find('#')));
        if (line.empty())
            continue;
        if (line.front() == '[') {
            const std::string header = lower(line);
            if (header == "[interface]") {
                section = interfaceSection;
                sawInterface = true;
            } else if (header == "[peer]") {
                section = peerSection;
            } else {
                return where + " opens an unknown section";
            }
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos || section == none)
            return where + " is not a key = value line of a section";
        const std::string key = lower(trim(line.substr(0, equals)));
        const std::string_view value = trim(line.substr(equals + 1));
        const auto& allowed = section == interfaceSection ? interfaceKeys : peerKeys;
        bool known = false;
        for (auto k : allowed)
            known = known || k == key;
        if (!known)
            return where + ": the key \"" + key + "\" is not allowed here";
        if (!valueCharsAllowed(key, value))
            return where + ": the value of \"" + key + "\" holds characters it may not";
    }
    if (!sawInterface)
        return "the configuration has no [Interface] section";
    return {};
}

// Who asked: the real user of a set-user-ID run, else the user sudo or pkexec ran us for,
// else root.
uid_t invokingUser()
{
    if (getuid() != 0)
        return getuid();
    for (const char* variable : {"PKEXEC_UID", "SUDO_UID"}) {
        const char* value = std::getenv(variable);
        if (value && *value) {
            char* end = nullptr;
            unsigned long uid = std::strtoul(value, &end, 10);
            if (end && *end == '\0')
                return uid_t(uid);
        }
    }
    return 0;
}

// Reads the configuration the way the asking user may: a regular file, no link at the end,
// owned by that user or by root and writable by nobody else.
std::optional<std::string> readConfig(const std::string& path, std::string& error)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    struct stat info {};
    std::string text;
    const uid_t user = invokingUser();
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        error = path + " is not a regular file";
    else if (info.st_size > off_t(kMaxConfigSize))
        error = path + " is too large for a tunnel configuration";
    else if (user != 0 && info.st_uid != user && info.st_uid != 0)
        error = path + " belongs to another user";
    else if (info.st_mode & (S_IWGRP | S_IWOTH))
        error = path + " may be written by other users";
    else {
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() <= kMaxConfigSize)
            text.append(buffer, std::size_t(n));
        if (n < 0)
            error = "cannot read " + path + ": " + std::strerror(errno);
    }
    ::close(fd);
    if (!error.empty())
        return std::nullopt;
    return text;
}

std::optional<std::string> findProgram(const std::string& name)
{
    std::string_view dirs = kSafePath;
    while (!dirs.empty()) {
        const std::size_t colon = dirs.find(':');
        std::string candidate = std::string(dirs.substr(0, colon)) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    }
    return std::nullopt;
}

// Runs a program with these arguments (no shell) and gives its exit code; 127 when it cannot
// be started, 128 + the signal when one ended it.
int run(const std::vector<std::string>& args, char** env, bool quiet = false)
{
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        say(std::string("cannot start a process: ") + std::strerror(errno));
        return kFailed;
    }
    if (pid == 0) {
        if (quiet) {
            int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0) {
                ::dup2(null, STDOUT_FILENO);
                ::dup2(null, STDERR_FILENO);
            }
        }
        ::execve(argv[0], argv.data(), env);
        _exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : kFailed;
}

// Runs `name` from the safe path; 127 with a message when it is not installed.
int runTool(std::vector<std::string> args, char** env, bool quiet = false)
{
    auto program = findProgram(args.front());
    if (!program) {
        say(args.front() + " is not installed (packages wireguard-tools and iproute2)");
        return 127;
    }
    args.front() = *program;
    return run(args, env, quiet);
}

int elevate(int argc, char** argv)
{
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        say("cannot find its own program file");
        return kFailed;
    }
    self[length] = '\0';
    std::vector<std::string> forwarded{self};
    for (int i = 1; i < argc; ++i)
        forwarded.emplace_back(argv[i]);

    // sudo only where a rule lets this user run the connector without a password.
    if (auto sudo = findProgram("sudo")) {
        std::vector<std::string> check{*sudo, "-n", "-l"};
        check.insert(check.end(), forwarded.begin(), forwarded.end());
        if (run(check, environ, true) == 0) {
            std::vector<std::string> command{*sudo, "-n", "--"};
            command.insert(command.end(), forwarded.begin(), forwarded.end());
            return run(command, environ);
        }
    }
    const bool graphical = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
    if (auto pkexec = findProgram("pkexec"); pkexec && graphical) {
        std::vector<std::string> command{*pkexec};
        command.insert(command.end(), forwarded.begin(), forwarded.end());
        const int code = run(command, environ);
        if (code == 126 || code == 127)
            say("administrator rights were not granted");
        return code;
    }
    say("needs administrator rights to change network interfaces: run it as root, allow it without a "
        "password in sudoers, or install polkit (pkexec) for a graphical session");
    return kFailed;
}

bool interfaceExists(const std::string& name) { return ::if_nametoindex(name.c_str()) != 0; }

// Userspace WireGuard leaves when its control socket goes; its interface follows a moment later.
bool waitUntilGone(const std::string& name)
{
    for (int i = 0; i < 100 && interfaceExists(name); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return !interfaceExists(name);
}

std::string copyPath(const std::string& name) { return std::string(kStateDir) + "/" + name + ".conf"; }

bool prepareStateDir()
{
    if (::mkdir(kStateDir, 0700) != 0 && errno != EEXIST) {
        say(std::string("cannot create ") + kStateDir + ": " + std::strerror(errno));
        return false;
    }
    struct stat info {};
    if (::lstat(kStateDir, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != 0 || ::chmod(kStateDir, 0700) != 0) {
        say(std::string(kStateDir) + " is not a directory of root's");
        return false;
    }
    return true;
}

bool writeCopy(const std::string& name, const std::string& text)
{
    const std::string target = copyPath(name);
    const std::string temp = target + ".tmp";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    if (fd >= 0)
        ::close(fd);
    ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        say("cannot write " + target + ": " + std::strerror(errno));
        ::unlink(temp.c_str());
    }
    return ok;
}

// Takes an existing interface down: through wg-quick with the copy it was brought up from,
// else (or when that fails) by deleting it, but only a WireGuard interface.
int takeDown(const std::string& name, char** env)
{
    const std::string copy = copyPath(name);
    const bool viaCopy = ::access(copy.c_str(), F_OK) == 0 && runTool({"wg-quick", "down", copy}, env) == 0;
    if (!viaCopy && runTool({"wg", "show", name, "public-key"}, env, true) != 0) {
        say("\"" + name + "\" is not a WireGuard interface; it is left alone");
        return kFailed;
    }
    if (!viaCopy || !waitUntilGone(name)) {
        runTool({"ip", "link", "delete", "dev", name}, env);
        if (!waitUntilGone(name)) {
            say("\"" + name + "\" could not be removed");
            return kFailed;
        }
    }
    ::unlink(copy.c_str());
    return 0;
}

int install(const Request& request, const std::string& text, char** env)
{
    if (interfaceExists(request.name)) {
        // Installing again replaces the tunnel, so a changed configuration takes effect.
        const int code = takeDown(request.name, env);
        if (code != 0)
            return code;
    }
    if (!writeCopy(request.name, text))
        return kFailed;
    const std::string copy = copyPath(request.name);
    const int code = runTool({"wg-quick", "up", copy}, env);
    if (code != 0) {
        ::unlink(copy.c_str());
        if (::access("/sys/module/wireguard", F_OK) != 0 && !findProgram("wireguard-go"))
            say("this kernel has no WireGuard module and wireguard-go is not installed");
    }
    return code;
}

int uninstall(const Request& request, char** env)
{
    if (!interfaceExists(request.name)) {
        ::unlink(copyPath(request.name).c_str());
        say("no tunnel \"" + request.name + "\" is up");
        return kFailed;
    }
    return takeDown(request.name, env);
}

} // namespace

int main(int argc, char** argv)
{
    std::string error;
    const auto request = parseArguments(argc, argv, error);
    if (!request) {
        say(error);
        return kRefused;
    }
    std::string text;
    if (request->install) {
        auto read = readConfig(request->configPath, error);
        if (read)
            error = checkConfig(*read);
        if (!error.empty()) {
            say(error);
            return kRefused;
        }
        text = *read;
    }
    if (::geteuid() != 0)
        return elevate(argc, argv);
    // A set-user-ID start: become root entirely, or bash (wg-quick) drops the rights again.
    if (::setresgid(0, 0, 0) != 0 || ::setresuid(0, 0, 0) != 0) {
        say("cannot take on root's identity");
        return kFailed;
    }
    ::umask(077);

    // The tools see a fixed environment, never the caller's. wg-quick tries the kernel's
    // WireGuard first and falls back to this userspace implementation where it is missing.
    std::string path = std::string("PATH=") + kSafePath;
    std::string userspace = "WG_QUICK_USERSPACE_IMPLEMENTATION=" + findProgram("wireguard-go").value_or("wireguard-go");
    char* env[] = {path.data(), userspace.data(), nullptr};
    // The application may start and stop tunnels from two places at once: one run at a time.
    if (!prepareStateDir())
        return kFailed;
    const int lock = ::open((std::string(kStateDir) + "/.lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
        say(std::string("cannot lock ") + kStateDir + "/.lock: " + std::strerror(errno));
        return kFailed;
    }
    return request->install ? install(*request, text, env) : uninstall(*request, env);
}
