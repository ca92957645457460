// The fields of the maker's trusted comments, and the check of a comment without its data.

#include "engine/signed_comment.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/signature.h"

namespace tandrel {
namespace {

TEST(ReadDatabaseRelease, NamesTheFirstFieldMissingOrMalformed) {
    const struct {
        const char* comment;
        const char* cause;  // "" when read
    } cases[] = {
        {"timestamp:0\tpath:/d\tserial:12\tdate:2026-02-28\tpacked:200000\tunpacked:900000", ""},
        {"timestamp:0\tpath:/d",
         "the driver database's signature carries no serial: sign it with tndtool sign "
         "--database"},
        {"serial:x1\tdate:2026-02-28\tpacked:1\tunpacked:1", "gives serial as 'x1'"},
        {"serial:1\tpacked:1\tunpacked:1", "carries no date"},
        {"serial:1\tdate:2026-02-30\tpacked:1\tunpacked:1", "the date '2026-02-30'"},
        {"serial:1\tdate:2026-2-3\tpacked:1\tunpacked:1", "the date '2026-2-3'"},
        {"serial:1\tdate:2026-02-28\tunpacked:1", "carries no packed"},
        {"serial:1\tdate:2026-02-28\tpacked:1\tunpacked:-1", "gives unpacked as '-1'"},
    };
    for (const auto& c : cases) {
        DatabaseRelease release;
        const Outcome read = ReadDatabaseRelease(c.comment, release);
        if (*c.cause == 0) {
            ASSERT_TRUE(read) << read.Cause();
            EXPECT_EQ(release.serial, 12u);
            EXPECT_EQ(release.date, "2026-02-28");
            EXPECT_EQ(release.packed, 200000u);
            EXPECT_EQ(release.unpacked, 900000u);
        } else {
            EXPECT_FALSE(read) << c.comment;
            EXPECT_NE(read.Cause().find(c.cause), std::string::npos) << read.Cause();
        }
    }
    // What the maker's tools write reads back.
    DatabaseRelease written{7, "2025-12-31", 5, 6};
    DatabaseRelease read;
    ASSERT_TRUE(ReadDatabaseRelease(MakerComment(1, "/x", &written), read));
    EXPECT_EQ(read.serial, 7u);
    EXPECT_EQ(DayNumber(read.date), DayNumber("2025-12-31"));
    EXPECT_EQ(DateText(*DayNumber("2025-12-31")), "2025-12-31");
    EXPECT_EQ(*DayNumber("2026-01-01") - *DayNumber("2025-12-31"), 1);
}

TEST(VerifyTrustedComment, HoldsForTheSignedCommentOfATrustedKeyAlone) {
    const KeyPair pair = GenerateKeyPair();
    const std::uint8_t data[] = {1, 2, 3};
    Signature signature;
    ASSERT_TRUE(SignData(pair.secretKey, data, "timestamp:0\tpath:/d", signature).Ok());
    EXPECT_TRUE(VerifyTrustedComment(signature, {pair.publicKey}).Ok());
    EXPECT_EQ(VerifyTrustedComment(signature, {GenerateKeyPair().publicKey}).error,
              SignatureError::kUnknownKey);
    Signature moved = signature;
    moved.trustedComment = "timestamp:0\tpath:/e";
    EXPECT_EQ(VerifyTrustedComment(moved, {pair.publicKey}).error,
              SignatureError::kBadTrustedComment);
}

}  // namespace
}  // namespace tandrel
