#include "cloud/RestRequest.h"
#include "tests/support/CloudFixture.h"

using namespace testing_support;
using fake_cloud::Reply;

namespace
{
    juce::var object (const juce::String& name, const juce::var& value)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty (name, value);
        return juce::var (o);
    }

    nlohmann::json bodyOf (const RestResponse& response)
    {
        return nlohmann::json::parse (response.bodyAsString.toStdString());
    }
}

// The fake's model is what later tests of the cloud edits and downloads build on.
TEST (FakeCloud, ModelAnswersTheServiceRoutes)
{
    ScopedFakeCloud cloud;
    cloud.addUser ("t", { { "id", "u" }, { "email", "e@x" }, { "account_id", "a" } });
    cloud.setProjects (nlohmann::json::parse (R"({"projects": {"p1": {"id": "p1", "versions": {"v1": {"id": "v1", "tracks": {
        "t1": {"id": "t1", "items": {"i1": {"id": "i1", "type": "picture", "description": null}}}}}}}}})"));
    cloud.addFile ("/files/i1.jpg", "JPEGBYTES", "image/jpeg");

    RestRequest shared;
    shared.headers.set ("Content-Type", "application/json");
    shared.headers.set ("Authorization", "Bearer t");

    EXPECT_EQ (bodyOf (shared.get (apiAddress ("/me")).execute())["user"]["account_id"], "a");
    EXPECT_EQ (shared.get (apiAddress ("/projects/p1")).execute().status, 200);
    EXPECT_EQ (shared.get (apiAddress ("/projects/nope")).execute().status, 404);

    const auto project = shared.post (apiAddress ("/projects/")).field ("project", object ("title", "New")).execute();
    EXPECT_EQ (project.status, 201);
    const auto projectId = bodyOf (project)["id"].get<std::string>();
    EXPECT_EQ (cloud.getProjects()["projects"][projectId]["title"], "New");

    const auto track = shared.post (apiAddress ("/tracks/")).field ("version_id", "v1").field ("track", object ("title", "Drums")).execute();
    EXPECT_EQ (track.status, 201);
    EXPECT_TRUE (cloud.getProjects()["projects"]["p1"]["versions"]["v1"]["tracks"].contains (bodyOf (track)["id"].get<std::string>()));

    const auto edit = shared.put (apiAddress ("/pictures/i1")).field ("project_id", "p1").field ("track_id", "t1")
                          .field ("picture", object ("description", "Take 3")).execute();
    EXPECT_EQ (edit.status, 201);
    EXPECT_EQ (bodyOf (edit)["description"], "Take 3");

    const auto download = RestRequest().get (cloud.url ("/files/i1.jpg")).execute();
    EXPECT_EQ (download.status, 200);
    EXPECT_EQ (download.bodyAsString, "JPEGBYTES");

    auto anonymous = shared;
    anonymous.headers.set ("Authorization", "Bearer wrong");
    EXPECT_EQ (anonymous.get (apiAddress ("/projects")).execute().status, 401);
}

TEST (FakeCloud, RecordsRawHeadAndScriptedAnswersComeFirst)
{
    ScopedFakeCloud cloud;
    cloud.answerNext ("GET", "/", Reply::json (418, "first"));
    cloud.answer ("GET", "/", Reply::json (202, "always"));

    RestRequest request;
    request.headers.set ("X-Probe", "1");
    EXPECT_EQ (request.get (webAddress ("/?q=1")).execute().status, 418);
    EXPECT_EQ (request.get (webAddress ("/")).execute().status, 202);
    EXPECT_EQ (request.get (webAddress ("/")).execute().status, 202);

    const auto seen = cloud.requests ("GET", "/");
    ASSERT_EQ (seen.size(), 3u);
    EXPECT_EQ (seen[0].target, "/?q=1");
    EXPECT_EQ (seen[0].rawHead.rfind ("GET /?q=1 HTTP/1.1\r\n", 0), 0u);
    EXPECT_EQ (seen[0].rawHead.substr (seen[0].rawHead.size() - 4), "\r\n\r\n");
    EXPECT_EQ (seen[0].header ("x-probe"), "1");
}
