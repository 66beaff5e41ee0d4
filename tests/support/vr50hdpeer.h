#pragma once

#include "support/loopbackpeer.h"

namespace kelmar::test {

// A VR-50HD MK II on loopback: answers VER; and QPG; in frames and program and fade commands with
// ACK. program is the 0-based index the switcher shows; answerIdentity false keeps it silent on
// VER; so a driver stays connecting until the test answers.
struct Vr50HdPeer {
    LoopbackPeer peer;
    QByteArray identity = "VR-50HDMK2,1.02";
    int program = 1;
    bool acknowledge = true;
    bool answerIdentity = true;
    QByteArray fadeReply = "\x06";

    Vr50HdPeer()
    {
        peer.setResponder([this](const QByteArray& command) -> QByteArray {
            if (command == "VER;")
                return answerIdentity ? "\x02VER:" + identity + ';' : QByteArray();
            if (command == "QPG;")
                return "\x02QPG:" + QByteArray::number(program) + ';';
            if (command.startsWith("PGM:") && acknowledge) {
                program = command.at(4) - '0';
                return "\x06";
            }
            if (command.startsWith("FDE:"))
                return fadeReply;
            return {};
        });
    }
    // The commands received so far that start with prefix.
    QList<QByteArray> commandsStartingWith(const QByteArray& prefix) const
    {
        QList<QByteArray> found;
        for (const QByteArray& command : peer.commands()) {
            if (command.startsWith(prefix))
                found << command;
        }
        return found;
    }
};

} // namespace kelmar::test
