// The updater core against a local HTTPS server.
#include "updater_https_fixture.hpp"

// The running version is 0.1.5, as currentVersion in the next test shows, so the three feeds offer
// an equal version, one patch lower and one minor number lower. An absent signature does no harm
// here, because check() finds nothing newer to offer.
TEST_F(UpdaterHttps, SameOrOlderVersionSaysNone) {
    for (const char* version : {"0.1.5", "0.1.4", "0.0.1"}) {
        const std::string name = std::string("feed-") + version + ".json";
        up::Updater updater(settings_for(publish(name, version, "none.bin", std::nullopt)));
        EXPECT_FALSE(expect_update(updater)) << version;
    }
}

TEST_F(UpdaterHttps, GoodSignatureDownloadsAndInstalls) {
    // One round for each minisign form, prehashed and legacy; both must pass the same path from
    // check to install.
    for (const bool prehashed : {false, true}) {
        // The text differs between the rounds, so the final comparison shows that this round's
        // bytes were installed. Its length is 15 + 2 + 100000 = 100017 bytes, which the chunk
        // sizes must add up to.
        const std::string artifact =
            std::string("new executable ") + (prehashed ? "ED" : "Ed") + std::string(100000, 'x');
        const std::string artifact_name = prehashed ? "app-ed.bin" : "app-legacy.bin";
        write_file(server->www / artifact_name, artifact);
        const auto feed = publish(prehashed ? "feed-ed.json" : "feed-legacy.json", "0.2.0", artifact_name,
                                  test_minisign::sign(key_, artifact, {.prehashed = prehashed}));
        up::Updater updater(settings_for(feed));

        const auto update = expect_update(updater);
        ASSERT_TRUE(update);
        EXPECT_EQ(up::update_to_json(*update),
                  nlohmann::json::parse(R"({"version":"0.2.0","currentVersion":"0.1.5",)"
                                        R"("date":"2026-12-01T10:00:00Z","body":"What changed in 0.2.0"})"));

        int started = 0;
        std::size_t received = 0;
        up::TransferProgress progress;
        progress.started = [&](std::optional<std::uint64_t>) { ++started; };
        progress.chunk = [&](std::size_t n) {
            // The start must be reported before the first chunk, and no second start may come
            // between chunks.
            EXPECT_EQ(started, 1);
            received += n;
        };
        ASSERT_EQ(updater.download(progress), std::nullopt);
        EXPECT_EQ(started, 1);
        EXPECT_EQ(received, artifact.size());
        EXPECT_EQ(read_file(target_), "old executable");  // nothing installed before install()

        ASSERT_EQ(updater.install(), std::nullopt);
        EXPECT_EQ(read_file(target_), artifact);
        struct stat st {};
        ASSERT_EQ(stat(target_.c_str(), &st), 0);
        // The mask drops the file type bits. The new target must be executable, whatever mode the
        // downloaded file had.
        EXPECT_EQ(st.st_mode & 0777, 0755u);
        EXPECT_TRUE(downloads_empty());
        // Only the target itself is left in its directory.
        int entries = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(work_)) ++entries;
        EXPECT_EQ(entries, 2);  // target + downloads/
        // Puts the old content back, since the next round again expects it to be there before
        // install().
        write_file(target_, "old executable");
    }
}

TEST_F(UpdaterHttps, BadOrMissingSignatureIsRefusedAndDeleted) {
    const std::string artifact = "a new executable that someone changed";
    write_file(server->www / "app.bin", artifact);
    // A valid key pair that the updater does not know.
    const auto stranger = test_minisign::make_key_pair();
    // Refusals the signature text alone decides come before the download starts.
    struct Case {
        const char* name;
        std::optional<std::string> signature;
        // Whether the transfer is expected to begin: the started callback must then run once,
        // otherwise not at all.
        bool downloads;
        std::string error;
    };
    // A minisign signature carries the id of its key. The stranger's id already differs, so that
    // case needs no download; the second case has the right id, and only the downloaded bytes can
    // show the mismatch.
    const std::vector<Case> cases = {
        {"signed by another key", test_minisign::sign(stranger, artifact), false,
         "The update was signed with another key."},
        {"signature of other bytes", test_minisign::sign(key_, artifact + " (original)"), true,
         "The update's signature does not match the download."},
        {"no signature", std::nullopt, false, "The update is not signed."},
        {"empty signature", "", false, "The update is not signed."},
        {"not a signature", "hello\n", false, "The update's signature could not be read."},
    };
    int n = 0;
    for (const auto& c : cases) {
        up::Updater updater(
            settings_for(publish("feed-bad-" + std::to_string(n++) + ".json", "0.3.0", "app.bin", c.signature)));
        // The check still offers the update, since the signature is judged only in download().
        ASSERT_TRUE(expect_update(updater)) << c.name;
        int started = 0;
        up::TransferProgress progress;
        progress.started = [&](std::optional<std::uint64_t>) { ++started; };
        EXPECT_EQ(updater.download(progress), c.error) << c.name;
        EXPECT_EQ(started, c.downloads ? 1 : 0) << c.name;
        EXPECT_TRUE(downloads_empty()) << c.name;
        // A refused download must leave nothing that install() would accept, so calling it anyway
        // gives an error and the target stays as it was.
        EXPECT_EQ(updater.install(), "No verified update has been downloaded.") << c.name;
        EXPECT_EQ(read_file(target_), "old executable") << c.name;
    }
}

TEST_F(UpdaterHttps, ServerOutsideTheSystemTrustIsRefused) {
    // Version 9.0.0 is newer than 0.1.5, so if the connection were accepted the check would offer
    // an update instead of failing.
    publish("feed-untrusted.json", "9.0.0", "none.bin", std::nullopt);
    up::Updater updater(settings_for(url("feed-untrusted.json", server->untrusted_port)));
    const auto result = updater.check();
    ASSERT_FALSE(result.ok());
    // rfind with position 0 tests for a prefix; the rest of the message is left open.
    EXPECT_EQ(result.error().rfind("Could not fetch the release feed: ", 0), 0u) << result.error();
}
