#pragma once

#include <QString>

// A launch asks whether to trust a server's host key that the known hosts do not hold yet: the server and
// the key's fingerprint, as `ssh-keygen -l` prints it ("SHA256:..."). The window asks the user and answers
// the hub.
struct HostKeyQuestion {
    QString launchKey;
    QString host;
    QString fingerprint;

    friend bool operator==(const HostKeyQuestion&, const HostKeyQuestion&) = default;
};
