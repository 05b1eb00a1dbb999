/*
 * Checks how the processor picks a project's latest version from the cached JSON, and what
 * selecting a track or a project does to the picture maps, the state, the recorded signals and the
 * fake cloud's requests. Each test starts from CloudPictureTest's logged-in state with "p1", "v1"
 * and "t1" selected, and fills the cache and maps with setCache and holdPicture. It then calls a
 * setter and inspects the result, pumping messages where a download or a deferred signal could
 * appear.
 */
#include "tests/cloud/CloudPictureFixture.h"

using namespace testing_support;
using namespace cloud_picture_testing;

namespace
{
    nlohmann::json version (std::optional<nlohmann::json> insertedAt)
    {
        // These versions have no id field, so a version can only be named by its key. When no
        // value is given, inserted_at is left out entirely rather than set to null.
        nlohmann::json v { { "title", "Mix" }, { "tracks", nlohmann::json::object() } };

        if (insertedAt.has_value())
            v["inserted_at"] = *insertedAt;

        return v;
    }

    nlohmann::json cacheWithVersions (nlohmann::json versions)
    {
        return { { "projects", { { "p1", { { "id", "p1" }, { "title", "Album" }, { "versions", std::move (versions) } } } } } };
    }

    using CloudSelection = CloudPictureTest;
}

TEST_F (CloudSelection, TheLatestVersionIsTheOneWithTheGreatestCreationText)
{
    struct Case
    {
        const char* name;
        nlohmann::json cache;
        const char* project;
        std::optional<juce::String> expected;
    };

    // In the first case "2024-03-01" is greater than "2024-02-01" and "2024-01-02", so v2 wins.
    // "2024-9" beats "2024-10" because '9' is greater than '1' at the sixth byte, which shows the
    // comparison is on raw text, not on dates. nlohmann::json keeps object keys sorted, so with
    // equal times "va" comes before "vb" and wins whatever order the keys were written in. A
    // missing, non-string or empty time loses to a real one, and a malformed level anywhere in the
    // cache gives no version.
    const Case cases[] = {
        { "greatest text wins", cacheWithVersions ({ { "v1", version ("2024-01-02T00:00:00Z") },
                                                     { "v2", version ("2024-03-01T00:00:00Z") },
                                                     { "v3", version ("2024-02-01T00:00:00Z") } }), "p1", "v2" },
        { "equal texts keep the first key", cacheWithVersions ({ { "vb", version ("2024-01-01") }, { "va", version ("2024-01-01") } }), "p1", "va" },
        { "no time is never chosen", cacheWithVersions ({ { "v0", version (std::nullopt) }, { "v9", version ("2020") } }), "p1", "v9" },
        { "a time that is not text is skipped", cacheWithVersions ({ { "v0", version (99999) }, { "v1", version ("2020") } }), "p1", "v1" },
        { "an empty time gives way", cacheWithVersions ({ { "v0", version ("") }, { "v1", version ("") }, { "v2", version ("1999") } }), "p1", "v2" },
        { "texts compare byte-wise", cacheWithVersions ({ { "v1", version ("2024-9") }, { "v2", version ("2024-10") } }), "p1", "v1" },
        { "only versions without time", cacheWithVersions ({ { "v0", version (std::nullopt) } }), "p1", std::nullopt },
        { "no versions", cacheWithVersions (nlohmann::json::object()), "p1", std::nullopt },
        { "versions null", cacheWithVersions (nullptr), "p1", std::nullopt },
        { "versions not an object", cacheWithVersions ({ 1, 2 }), "p1", std::nullopt },
        { "version not an object", cacheWithVersions ({ { "v1", "2024" } }), "p1", std::nullopt },
        { "unknown project", cacheWithVersions ({ { "v1", version ("2024") } }), "p2", std::nullopt },
        { "empty cache", nullptr, "p1", std::nullopt },
        { "projects not an object", { { "projects", "p1" } }, "p1", std::nullopt },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // One fixture serves every case, so each case replaces the whole cache rather than adding
        // to it.
        setCache (c.cache);
        // expected is an optional, so the nullopt cases require that no id comes back, not an
        // empty id.
        EXPECT_EQ (processor->getLatestVersionId (c.project), c.expected);
    }
}

TEST_F (CloudSelection, SelectingTheSelectedTrackChangesNothing)
{
    // A complete entry for "p1" is held and "p2" is served, so a reload caused by selecting "t1"
    // again would show up either as a change in the maps or as a fetch of /files/p2.
    holdPicture (*processor, "p1");
    setCache (cacheWithTrack ({ { "p2", pictureItem ("p2", serve ("p2", jpegPicture (8, 8))) } }));
    // A marker value: selecting the current track again must not overwrite the recorded account id
    // with "account-1".
    processor->setStateProperty ("selectedUserAccountId", "earlier");

    TriggerRecorder recorder (*processor);
    processor->setSelectedTrackId ("t1");
    // Gives a deferred download or signal time to happen before the test asserts that none did.
    pumpMessages (200);

    EXPECT_EQ (copyPictureMaps (*processor).complete(), juce::StringArray ("p1"));
    EXPECT_EQ (processor->getStateProperty ("selectedUserAccountId").toString(), "earlier");
    EXPECT_TRUE (recorder.values.empty());
    EXPECT_TRUE (cloud.requests ("GET", "/files/p2").empty());
}

TEST_F (CloudSelection, ClearingTheTrackEmptiesThePicturesAndRecordsTheAccount)
{
    for (const auto loggedIn : { true, false })
    {
        SCOPED_TRACE (loggedIn ? "logged in" : "logged out");
        // Restores the track and the picture on each round, because the first round clears both.
        processor->setStateProperty ("selectedTrackId", "t1");
        holdPicture (*processor, "p1");

        if (! loggedIn)
            processor->setLoggedOut();

        TriggerRecorder recorder (*processor);
        processor->setSelectedTrackId ({});

        EXPECT_TRUE (copyPictureMaps (*processor).images.empty());
        EXPECT_EQ (processor->getStateProperty ("selectedTrackId").toString(), "");
        EXPECT_EQ (processor->getStateProperty ("selectedUserAccountId").toString(), loggedIn ? "account-1" : "");
        // Clearing takes effect without pumping messages: the maps, the state and exactly three
        // signals are checked at once, in the order generic, "pictures", generic.
        EXPECT_EQ (recorder.namedSignals().joinIntoString (","), "<generic>,pictures,<generic>");
    }

    pumpMessages (200);
    // After both rounds every request the fake saw is a /api/v1/me call, so neither clear started
    // any other request.
    EXPECT_EQ (cloud.requests().size(), cloud.requests ("GET", "/api/v1/me").size());
}

TEST_F (CloudSelection, SelectingATrackDownloadsItsPictures)
{
    // Starts with no track, so selecting "t1" is a real change, unlike in the test above.
    processor->setStateProperty ("selectedTrackId", "");
    setCache (cacheWithTrack ({ { "p1", pictureItem ("p1", serve ("p1", jpegPicture (8, 8))) } }));

    processor->setSelectedTrackId ("t1");

    // The account id is recorded at once, while the download is only awaited through pumpUntil.
    EXPECT_EQ (processor->getStateProperty ("selectedUserAccountId").toString(), "account-1");
    EXPECT_TRUE (pumpUntil ([&] { return copyPictureMaps (*processor).complete().contains ("p1"); }));
}

TEST_F (CloudSelection, SelectingAProjectPicksItsLatestVersionAndClearsTheTrack)
{
    auto cache = cacheWithTrack (nlohmann::json::object());
    // Project "p2" has versions "old" with "2023" and "new" with "2024". By text comparison "2024"
    // is greater, so "new" should become the selected version.
    cache["projects"]["p2"] = { { "id", "p2" }, { "versions", { { "old", version ("2023") }, { "new", version ("2024") } } } };
    setCache (cache);
    holdPicture (*processor, "p1");

    TriggerRecorder recorder (*processor);
    processor->setSelectedProjectId ("p2");

    EXPECT_EQ (processor->getStateProperty ("selectedProjectId").toString(), "p2");
    EXPECT_EQ (processor->getStateProperty ("selectedVersionId").toString(), "new");
    EXPECT_EQ (processor->getStateProperty ("selectedTrackId").toString(), "");
    EXPECT_TRUE (copyPictureMaps (*processor).images.empty());
    // Only the last signal is checked, so other signals may come before the final generic one.
    EXPECT_EQ (recorder.namedSignals().strings.getLast(), "<generic>");

    // The selected project again: not even the version changes.
    processor->setStateProperty ("selectedVersionId", "old");
    // Setting "old" first shows that selecting the same project again keeps the version that is
    // set instead of picking "new" again. The signal count taken here must not grow.
    const auto signalsBefore = recorder.values.size();
    processor->setSelectedProjectId ("p2");
    EXPECT_EQ (processor->getStateProperty ("selectedVersionId").toString(), "old");
    EXPECT_EQ (recorder.values.size(), signalsBefore);

    // A project that is not in the cache selects no version.
    processor->setSelectedProjectId ("p3");
    // The version is cleared even though "p3" is not in the cache, so the earlier "old" must not
    // survive.
    EXPECT_EQ (processor->getStateProperty ("selectedVersionId").toString(), "");
}
