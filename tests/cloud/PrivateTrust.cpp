#include "tests/cloud/PrivateTrust.h"

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace testing_support
{
    namespace
    {
        /** A mount namespace of the process's own, made before any thread exists, in which a new
            certificate authority's certificate replaces the system's trusted ones: the HTTP
            library then checks a server on 127.0.0.1 as it would check the real service. */
        struct PrivateTrust
        {
            PrivateTrust()
            {
                if (unshare (CLONE_NEWNS) != 0 || mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                {
                    std::fprintf (stderr, "note: no trust store of its own (%s)\n", std::strerror (errno));
                    return;
                }

                char name[] = "/tmp/kelvory-trust-XXXXXX";

                if (mkdtemp (name) == nullptr)
                    return;

                const std::string made = name;
                const auto script = "exec >/dev/null 2>&1; cd '" + made + "' && mkdir certs"
                    " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
                    "    -keyout ca.key -out certs/ca-certificates.crt -subj '/CN=Kelvory test authority'"
                    "    -addext 'basicConstraints=critical,CA:TRUE' -addext 'keyUsage=critical,keyCertSign,cRLSign'"
                    " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
                    "    -keyout server.key -out server.csr -subj '/CN=127.0.0.1'"
                    " && printf 'subjectAltName=IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\nextendedKeyUsage=serverAuth\\n' > server.ext"
                    " && openssl x509 -req -in server.csr -CA certs/ca-certificates.crt -CAkey ca.key -CAcreateserial"
                    "    -days 2 -extfile server.ext -out server.pem";

                if (std::system (script.c_str()) != 0
                    || mount ((made + "/certs").c_str(), "/etc/ssl/certs", nullptr, MS_BIND, nullptr) != 0)
                {
                    std::fprintf (stderr, "note: no certificate authority of its own\n");
                    std::filesystem::remove_all (made);
                    return;
                }

                folder = made;
            }

            ~PrivateTrust()
            {
                if (! folder.empty())
                {
                    std::error_code ignored;
                    std::filesystem::remove_all (folder, ignored);
                }
            }

            std::string folder;
        };

        PrivateTrust privateTrust;
    }

    const std::string& privateTrustFolder()
    {
        return privateTrust.folder;
    }
}
