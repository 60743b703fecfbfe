#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace Cli {

// What a run of tandrel-cli ends with; documented in --help.
enum ExitCode : int {
    exitOk = 0,
    exitFailed = 1,     // the command could not do its work (server, tunnel, store...)
    exitUsage = 2,      // the command line is wrong
    exitNoNetwork = 3,  // the command needs a network and this device is in none
    exitIncomplete = 4, // a transfer ended without every file arriving (declined, failed)
};

struct Options {
    QString command; // empty with --help
    QString dataFolder; // empty: the default one
    bool json = false;
    bool help = false;
    QStringList arguments;         // the command's own positional arguments
    std::optional<QString> name;   // pair --name
    std::optional<QString> to;     // send --to
    std::optional<QString> dir;    // receive/serve --dir
    bool acceptFromOwnDevices = false;
    bool yes = false;
};

// The parsed command line, or the reason it cannot be run (a usage error).
struct Parsed {
    Options options;
    QString error;
    bool ok() const { return error.isEmpty(); }
};

// Reads the arguments after the program's name. Options may come before or after the
// command; "--" ends them.
Parsed parseArguments(const QStringList& arguments);

QString helpText();

// The data folder when none is given: "tandrel-cli" in the user's data folder, apart from the
// desktop program's.
QString defaultDataFolder();

} // namespace Cli
