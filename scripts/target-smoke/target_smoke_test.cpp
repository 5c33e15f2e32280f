// Runs on the target ABI under qemu-user: checks the ABI itself and that zlib and libfdt built for it work.
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include <libfdt.h>

namespace {

// A two-pointer list head followed by four u32: the size the kernel's records have on the target.
struct list_record {
	void *next, *prev;
	unsigned int w[4];
};

#if defined(__powerpc__) && !defined(__powerpc64__)
static_assert(sizeof(list_record) == 24, "32-bit PowerPC record layout");
static_assert(__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__, "target is big-endian");
#endif

TEST(TargetAbi, PointersAreFourBytesAndMemoryIsBigEndian)
{
	EXPECT_EQ(sizeof(void *), 4u);
	EXPECT_EQ(sizeof(long), 4u);
	const std::uint32_t word = 0x11223344;
	unsigned char bytes[4];
	std::memcpy(bytes, &word, sizeof(bytes));
	EXPECT_EQ(bytes[0], 0x11);
	EXPECT_EQ(bytes[3], 0x44);
	EXPECT_EQ(sizeof(list_record), 24u);
}

TEST(TargetLibs, FdtBuiltWithSequentialWriterReadsBack)
{
	std::vector<char> blob(1024);
	ASSERT_EQ(fdt_create(blob.data(), static_cast<int>(blob.size())), 0);
	ASSERT_EQ(fdt_finish_reservemap(blob.data()), 0);
	ASSERT_EQ(fdt_begin_node(blob.data(), ""), 0);
	ASSERT_EQ(fdt_property_string(blob.data(), "model", "board"), 0);
	ASSERT_EQ(fdt_begin_node(blob.data(), "memory@0"), 0);
	ASSERT_EQ(fdt_property_u32(blob.data(), "reg", 0x08000000), 0);
	ASSERT_EQ(fdt_end_node(blob.data()), 0);
	ASSERT_EQ(fdt_end_node(blob.data()), 0);
	ASSERT_EQ(fdt_finish(blob.data()), 0);
	ASSERT_EQ(fdt_check_header(blob.data()), 0);

	// The blob is big-endian by format; on the target its magic reads as a native word.
	std::uint32_t magic;
	std::memcpy(&magic, blob.data(), sizeof(magic));
	EXPECT_EQ(magic, FDT_MAGIC);

	int len = 0;
	const char *model = static_cast<const char *>(fdt_getprop(blob.data(), 0, "model", &len));
	ASSERT_NE(model, nullptr);
	EXPECT_STREQ(model, "board");

	int node = fdt_path_offset(blob.data(), "/memory@0");
	ASSERT_GE(node, 0);
	const fdt32_t *reg = static_cast<const fdt32_t *>(fdt_getprop(blob.data(), node, "reg", &len));
	ASSERT_NE(reg, nullptr);
	ASSERT_EQ(len, 4);
	EXPECT_EQ(fdt32_to_cpu(*reg), 0x08000000u);
}

TEST(TargetLibs, ZlibRoundTrip)
{
	std::vector<unsigned char> in(4096);
	for (std::size_t i = 0; i < in.size(); i++)
		in[i] = static_cast<unsigned char>(i % 7);

	uLongf packed_len = compressBound(in.size());
	std::vector<unsigned char> packed(packed_len);
	ASSERT_EQ(compress2(packed.data(), &packed_len, in.data(), in.size(), Z_BEST_COMPRESSION), Z_OK);
	EXPECT_LT(packed_len, in.size() / 10);

	uLongf out_len = in.size();
	std::vector<unsigned char> out(out_len);
	ASSERT_EQ(uncompress(out.data(), &out_len, packed.data(), packed_len), Z_OK);
	EXPECT_EQ(out_len, in.size());
	EXPECT_EQ(out, in);
	EXPECT_STREQ(zlibVersion(), ZLIB_VERSION);
}

} // namespace
