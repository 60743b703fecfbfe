#pragma once

#include <QString>
#include <stdexcept>

// Raised by the few operations that let failures escape (opening sealed objects,
// reading malformed records); everything else catches and logs.
class TandrelError : public std::runtime_error {
public:
    explicit TandrelError(const QString& message) : std::runtime_error(message.toStdString()) {}
    explicit TandrelError(const std::string& message) : std::runtime_error(message) {}
    explicit TandrelError(const char* message) : std::runtime_error(message) {}
    QString message() const { return QString::fromUtf8(what()); }
};

// The text an error shows in the log: its own message.
inline QString errorText(const std::exception& e) { return QString::fromUtf8(e.what()); }
