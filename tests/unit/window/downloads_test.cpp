/*
 * Checks two separate functions: download_allowed, which decides from the address, the initiator
 * and the gesture flag whether a download may start, and download_notice, which turns an outcome
 * into the French title and body. Both are called directly with plain values, with no window or
 * real download involved.
 */
#include "window/downloads.hpp"

#include <gtest/gtest.h>

using namespace orvane;

TEST(Downloads, OnlyTheHomeOriginAfterAGesture)
{
    struct Case {
        std::string_view uri;
        std::string_view initiator;
        bool gesture;
        bool allowed;
    };
    // An origin, without a trailing slash or path. The initiators in the table are full addresses,
    // so their origin is what has to match.
    constexpr std::string_view home = "https://app.orvane.fr";
    // With a gesture, the initiator decides and the target may be on another host. A blob: address
    // is judged by the origin written inside it: the home one passes with no initiator, and a
    // foreign one fails even when the home page asks.
    Case const cases[] = {
        { "https://app.orvane.fr/export.csv", "https://app.orvane.fr/inbox", true, true },
        // A file elsewhere, asked for by the home page.
        { "https://cdn.example/report.pdf", "https://app.orvane.fr/", true, true },
        { "blob:https://app.orvane.fr/4f1c-9a", "", true, true },
        // No gesture.
        { "https://app.orvane.fr/export.csv", "https://app.orvane.fr/inbox", false, false },
        { "blob:https://app.orvane.fr/4f1c-9a", "", false, false },
        // Another document asked: a foreign frame, the home host over http or
        // another port, the second deployment.
        { "https://app.orvane.fr/export.csv", "https://ads.example/frame", true, false },
        { "https://app.orvane.fr/export.csv", "http://app.orvane.fr/", true, false },
        { "https://app.orvane.fr/export.csv", "https://app.orvane.fr:8443/", true, false },
        { "https://app.orvane.fr/export.csv", "https://beta.orvane.fr/", true, false },
        { "blob:https://ads.example/4f1c-9a", "https://app.orvane.fr/", true, false },
        // Nothing tells who asked.
        { "https://app.orvane.fr/export.csv", "", true, false },
        { "data:text/plain,hello", "", true, false },
        { "data:text/plain,hello", "https://app.orvane.fr/", true, true },
        { "https://app.orvane.fr/export.csv", "not an address", true, false },
        { "https://app.orvane.fr/export.csv", "null", true, false },
    };
    for (auto const& c : cases) {
        DownloadRequest request { std::string(c.uri), std::string(c.initiator), c.gesture };
        EXPECT_EQ(download_allowed(request, home), c.allowed) << c.uri << " from " << c.initiator;
    }
}

TEST(Downloads, TheUserIsToldWhereTheFileWent)
{
    auto const done = download_notice(DownloadOutcome { true, std::filesystem::path(u8"/home/ana/Téléchargements/relevé.pdf") });
    EXPECT_EQ(done.title, "Téléchargement terminé");
    // The body splits the path: the file name first, then the directory without a trailing slash.
    EXPECT_EQ(done.body, "relevé.pdf — enregistré dans /home/ana/Téléchargements");
    // The same path with a failed outcome: the body keeps only the file name and names no
    // directory, since no file was saved there.
    auto const failed = download_notice(DownloadOutcome { false, std::filesystem::path(u8"/home/ana/Téléchargements/relevé.pdf") });
    EXPECT_EQ(failed.title, "Échec du téléchargement");
    EXPECT_EQ(failed.body, "relevé.pdf");
}
