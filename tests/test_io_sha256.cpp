// SPDX-License-Identifier: MIT
// SHA-256 digests of files and the checksum files beside them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "io/sha256.h"
#include "tests/support/temp_dir.h"

namespace kestrove {
namespace {

// Checks SHA-256 digests from memory and from files, then the digests that a user types or a
// checksum file lists. ABC and EMPTY are the digests of "abc" and of no bytes at all, in the
// lower-case form that results are compared in. The checksum tests use ABC as the digest listed
// for the file in question and EMPTY as a well-formed digest that differs from it. File digests
// are also compared with Sha256Hex over the same bytes, so they lean on the known vectors of the
// first test.
const std::string ABC = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::string EMPTY = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST(Sha256, KnownDigests) {
    EXPECT_EQ(Sha256Hex("abc", 3), ABC);
    EXPECT_EQ(Sha256Hex("", 0), EMPTY);
    // Two blocks: the padding crosses into a second one.
    const std::string two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    // The text has 56 bytes; the padding needs at least one byte more and the length another 8,
    // which makes 65 and no longer fits a block of 64.
    EXPECT_EQ(Sha256Hex(two.data(), two.size()), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Sha256, FileDigestReadsTheWholeFileInParts) {
    // Known vectors through the files too: the empty file, and a million "a" (many parts).
    TempDir vectors;
    ASSERT_TRUE(vectors.Ok());
    std::string fileDigest, fileProblem;
    ASSERT_TRUE(FileSha256(vectors.Write("empty.hex", ""), 1 << 20, fileDigest, fileProblem)) << fileProblem;
    EXPECT_EQ(fileDigest, EMPTY);
    // The limit of 1 << 20 is 1048576, just enough for a million bytes.
    ASSERT_TRUE(FileSha256(vectors.Write("a.hex", std::string(1000000, 'a')), 1 << 20, fileDigest, fileProblem));
    EXPECT_EQ(fileDigest, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");

    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    std::string big(200000, 'x');  // larger than one read
    // Among equal bytes, parts hashed in the wrong order would give the same digest; the "y" makes
    // its part differ from the others.
    big[150000] = 'y';
    std::string digest, problem;
    ASSERT_TRUE(FileSha256(dir.Write("big.hex", big), 1 << 20, digest, problem)) << problem;
    EXPECT_EQ(digest, Sha256Hex(big.data(), big.size()));
    ASSERT_TRUE(FileSha256(dir.Write("abc.hex", "abc"), 1 << 20, digest, problem));
    EXPECT_EQ(digest, ABC);

    // digest and problem still hold values from the calls before, so each refusal has to set its
    // own problem text.
    EXPECT_FALSE(FileSha256(dir.File("missing.hex"), 1 << 20, digest, problem));
    EXPECT_EQ(problem, "No such file or directory");
    EXPECT_FALSE(FileSha256(dir.Path(), 1 << 20, digest, problem));
    EXPECT_EQ(problem, "not a regular file (a folder)");
    // big.hex is still in the folder with its 200000 bytes, so here the limit of 1000 is what
    // refuses it.
    EXPECT_FALSE(FileSha256(dir.File("big.hex"), 1000, digest, problem));
    EXPECT_EQ(problem, "larger than 1000 bytes");
}

TEST(Sha256, TypedDigestsAreSixtyFourHexDigitsInEitherCase) {
    std::string digest;
    // Upper case is accepted and comes out in lower case, so that digests can be compared as plain
    // strings.
    EXPECT_TRUE(NormalizeSha256("BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", digest));
    EXPECT_EQ(digest, ABC);
    // In order: no digits, 63 digits, 65 digits, then 64 characters with a "g" and 64 with a
    // leading space. The last one shows that blanks are not trimmed but refused.
    for (const std::string& bad : {std::string(), ABC.substr(1), ABC + "0", "g" + ABC.substr(1), " " + ABC.substr(1)})
        EXPECT_FALSE(NormalizeSha256(bad, digest)) << bad;
}

// A digest alone on its line counts for the file, and a well-formed line for another name is
// passed over. A line of another form is an error that quotes the line, as with 62 digits instead
// of 64. Several digests for the file are accepted only when they agree, whether or not their
// lines name it.
TEST(Sha256, ChecksumFileLines) {
    const std::string other = EMPTY;
    struct Case {
        const char* name;
        std::string contents;
        bool found;
        std::string digest;  // or the problem
    } cases[] = {
        {"text mode", ABC + "  fw.hex\n", true, ABC},
        {"binary mode, upper case", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD *fw.hex\n", true,
         ABC},
        {"a file of that name in another folder", ABC + "  /else/where/fw.hex\r\n", false,
         "no digest for fw.hex in it"},
        {"a relative path to another file", ABC + "  build/out/fw.hex\n", false, "no digest for fw.hex in it"},
        {"the digest alone", ABC + "\n", true, ABC},
        {"several files", other + "  a.hex\n" + ABC + "  fw.hex\n", true, ABC},
        {"another file only", other + "  other.hex\n", false, "no digest for fw.hex in it"},
        {"two lines for it that agree", ABC + "  fw.hex\n" + ABC + " *fw.hex\n", true, ABC},
        {"two lines for it that differ", ABC + "  fw.hex\n" + other + "  fw.hex\n", false,
         "two different digests for fw.hex in it"},
        {"the digest alone and a line for it that differ", other + "\n" + ABC + "  fw.hex\n", false,
         "two different digests for fw.hex in it"},
        {"empty", "", false, "no digest for fw.hex in it"},
        {"no separator", ABC + "fw.hex\n", false, "not a sha256sum line: " + ABC + "fw.hex"},
        {"short digest", ABC.substr(2) + "  fw.hex\n", false, "not a sha256sum line: " + ABC.substr(2) + "  fw.hex"},
    };
    for (const Case& c : cases) {
        std::string digest, problem;
        // The lines that name a bare fw.hex match this path by its last part alone; the folder
        // /tmp/x plays no part in them.
        EXPECT_EQ(ChecksumFileDigest(c.contents, "/tmp/x/fw.hex", digest, problem), c.found) << c.name;
        // The third column holds the digest or the problem, so found chooses which output it is
        // compared with.
        EXPECT_EQ(c.found ? digest : problem, c.digest) << c.name;
    }
}

// A name with a folder counts only when that path is this very file: absolute, or from the file's folder.
TEST(Sha256, ChecksumFileNamesWithAFolderMustLeadToThisFile) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    ASSERT_TRUE(std::filesystem::create_directory(dir.File("out")));
    ASSERT_TRUE(std::filesystem::create_directory(dir.File("elsewhere")));
    const std::string path = dir.Write("out/fw.hex", "abc");
    // A twin with the same name and contents: it exists and has the same digest, so only its place
    // can rule it out.
    dir.Write("elsewhere/fw.hex", "abc");
    // Relative names start from out, the folder of path, not from the working folder. So
    // ../out/fw.hex goes up and comes back to the same file, while ../elsewhere/fw.hex ends at the
    // twin.
    const struct Case {
        std::string name;
        bool found;
    } cases[] = {
        {path, true},
        {"../out/fw.hex", true},
        {"./fw.hex", true},
        {dir.File("elsewhere/fw.hex"), false},
        {"../elsewhere/fw.hex", false},
        {dir.File("missing/fw.hex"), false},
    };
    for (const Case& c : cases) {
        std::string digest, problem;
        // Each checksum file has one line with the right digest, so the name alone decides the
        // result.
        EXPECT_EQ(ChecksumFileDigest(ABC + "  " + c.name + "\n", path, digest, problem), c.found) << c.name;
        EXPECT_EQ(c.found ? digest : problem, c.found ? ABC : "no digest for fw.hex in it") << c.name;
    }
}

}  // namespace
}  // namespace kestrove
