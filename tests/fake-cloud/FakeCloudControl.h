#pragma once

#include "tests/fake-cloud/FakeCloud.h"

namespace fake_cloud
{
    /** Runs one command given as JSON ({"id", "op", ...arguments}) on the fake, so that tests in
        other languages can drive it: "allowOrigin", "addUser", "setProjects", "getProjects",
        "addFile" (bytes in "base64"), "answer" and "answerNext" ({"method", "path", "status",
        "body", "action", "delayMs"}), "clearAnswers", "setPluginVersion", "pairings",
        "confirmPairing", "requests", "clearRequests", "socketEvents", "push", "dropSockets".
        Answers {"id", "result"} or {"id", "error"}. */
    nlohmann::json runCommand (FakeCloud& cloud, const nlohmann::json& command);
}
