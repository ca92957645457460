#include "engine/compression.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/table_format.h"

namespace tandrel {
namespace {

ByteBuffer Bytes(const std::string& text) {
    return ByteBuffer(text.begin(), text.end());
}

TEST(CompressionTest, RoundTripsAsOneBzip2StreamOfBlockSizeNine) {
    std::string text;
    for (int i = 0; i < 5000; ++i) text += "PCI\\VEN_10DE&DEV_" + std::to_string(i) + "\x01";
    ByteBuffer buffer = Bytes(text);
    ASSERT_EQ(CompressBuffer(buffer), 0);
    ASSERT_GE(buffer.size(), 4u);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 4), "BZh9");
    EXPECT_LT(buffer.size(), text.size());

    std::int32_t capacity = kDriverDatabaseCapacity;
    EXPECT_EQ(DecompressBuffer(buffer, capacity), 1);
    EXPECT_EQ(capacity, static_cast<std::int32_t>(text.size()));
    EXPECT_EQ(buffer, Bytes(text));
}

TEST(CompressionTest, BuffersOfFewerThanTwoBytesAreLeftAlone) {
    ByteBuffer one{0};
    EXPECT_EQ(CompressBuffer(one), 1);
    EXPECT_EQ(one, (ByteBuffer{0}));

    std::int32_t capacity = 100;
    EXPECT_EQ(DecompressBuffer(one, capacity), 0);
    EXPECT_EQ(one, (ByteBuffer{0}));
    EXPECT_EQ(capacity, 100);
}

TEST(CompressionTest, DataThatDoesNotDecompressGivesCapacityZerosAndAnEmptyTable) {
    ByteBuffer buffer = Bytes("this is not bzip2 data");
    std::int32_t capacity = 64;
    EXPECT_EQ(DecompressBuffer(buffer, capacity), 0);
    EXPECT_EQ(capacity, 64);
    EXPECT_EQ(buffer, ByteBuffer(64, 0));

    StringTable table(3);
    BytesToTable(buffer, table);
    EXPECT_EQ(table.ColumnCount(), 1);
    EXPECT_EQ(table.RowCount(), 1);
}

TEST(CompressionTest, OutputLargerThanTheCapacityFailsWithThePartialOutput) {
    const std::string text(1000, 'x');
    ByteBuffer buffer = Bytes(text);
    ASSERT_EQ(CompressBuffer(buffer), 0);
    std::int32_t capacity = 100;
    EXPECT_EQ(DecompressBuffer(buffer, capacity), 0);
    EXPECT_EQ(capacity, 100);
    ASSERT_EQ(buffer.size(), 100u);
    EXPECT_EQ(buffer, ByteBuffer(100, 'x'));
}

TEST(CompressionTest, TruncatedStreamFails) {
    ByteBuffer buffer = Bytes(std::string(20000, 'q') + "tail");
    ASSERT_EQ(CompressBuffer(buffer), 0);
    buffer.resize(buffer.size() / 2);
    std::int32_t capacity = 30000;
    EXPECT_EQ(DecompressBuffer(buffer, capacity), 0);
    EXPECT_EQ(capacity, 30000);
    EXPECT_EQ(buffer.size(), 30000u);
}

}  // namespace
}  // namespace tandrel
