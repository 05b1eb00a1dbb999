// The fake cloud service as a process for tests written in other languages. It prints
// {"port": N, "origin": "..."} on its first line, then reads one JSON command per line on its
// standard input (see FakeCloudControl.h) and answers each on one line. It ends when its input
// closes.
#include "tests/fake-cloud/FakeCloudControl.h"

#include <iostream>

int main()
{
    fake_cloud::FakeCloud cloud;
    std::cout << nlohmann::json { { "port", cloud.port() }, { "origin", cloud.origin() } }.dump() << std::endl;

    for (std::string line; std::getline (std::cin, line);)
        std::cout << fake_cloud::runCommand (cloud, nlohmann::json::parse (line, nullptr, false)).dump() << std::endl;

    return 0;
}
