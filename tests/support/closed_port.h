#pragma once

#include <QHostAddress>
#include <QTcpSocket>

// A local TCP port where nothing listens: a socket bound to it without listening, so that
// connections are refused and no other program can take the port while this lives.
class ClosedPort {
public:
    ClosedPort() { m_socket.bind(QHostAddress::LocalHost, 0); }
    quint16 port() const { return m_socket.localPort(); }

private:
    QTcpSocket m_socket;
};
