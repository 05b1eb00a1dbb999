#pragma once

#include <string>

namespace testing_support
{
    /** A folder holding "server.pem" and "server.key": a certificate for 127.0.0.1 issued by a
        certificate authority that, in this process alone, is the only one the system trusts.
        Empty when the process could not get a trust store of its own (not root). */
    const std::string& privateTrustFolder();
}
