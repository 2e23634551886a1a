/*
 * Checks the verdict of judge_program on ELF programs, scripts and content that is neither. The
 * altered ELF programs start from the bytes of a real program for this machine, with a byte or two
 * changed or the end cut off. The fixture writes each candidate to a temporary folder, and the
 * test then expects either success or one exact error text. Those texts name this machine's
 * processor, so the test body runs on x86-64 and AArch64 and is skipped elsewhere.
 */
#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_app.h"
#include "update/program_check.h"

namespace vossel::update {
namespace {

namespace stdfs = std::filesystem;
using testing::TempDir;

// A program of this machine (see version_program.c).
std::string native_program() {
  // Read once, on the first call; later calls return a copy, so a caller may change the bytes
  // without affecting the next row.
  static const std::string program = testing::read_text(VOSSEL_VERSION_PROGRAM);
  return program;
}

#if defined(__x86_64__)
constexpr const char* kThisMachine = "x86-64 (ELF machine 62), 64-bit, little-endian";
#elif defined(__aarch64__)
constexpr const char* kThisMachine = "AArch64 (ELF machine 183), 64-bit, little-endian";
#else
// SetUp tests for null before a test body builds a std::string from this, which is undefined for a
// null pointer.
constexpr const char* kThisMachine = nullptr;
#endif

std::string with_byte(std::string program, std::size_t at, unsigned char value) {
  program[at] = static_cast<char>(value);
  return program;
}

// The ELF header keeps the machine number in bytes 18 and 19, low byte first in a little-endian
// file. EM_RISCV, 243 or 0xF3, gives 0xF3 at 18 and 0 at 19.
std::string for_machine(unsigned machine) {
  return with_byte(with_byte(native_program(), 18, static_cast<unsigned char>(machine & 0xff)), 19,
                   static_cast<unsigned char>(machine >> 8));
}

// The native program with the last letter of the loader it names changed, and that loader's name.
std::pair<std::string, std::string> with_missing_loader() {
  std::string program = native_program();
  Elf64_Ehdr header{};
  std::memcpy(&header, program.data(), sizeof header);
  for (std::size_t index = 0; index < header.e_phnum; ++index) {
    Elf64_Phdr entry{};
    std::memcpy(&entry, program.data() + header.e_phoff + index * sizeof entry, sizeof entry);
    if (entry.p_type != PT_INTERP) continue;
    // p_filesz counts the NUL that ends the loader's path, so the last letter is at p_filesz - 2
    // and the path is p_filesz - 1 long. For /lib64/ld-linux-x86-64.so.2, with 27 letters and
    // p_filesz 28, index 26 changes and the name ends in .so.X. The length stays the same, so no
    // offset in the program moves.
    program[entry.p_offset + entry.p_filesz - 2] = 'X';
    return {program, program.substr(entry.p_offset, entry.p_filesz - 1)};
  }
  // A statically linked program has no PT_INTERP entry; the empty name lets the caller notice
  // that.
  return {};
}

class ProgramJudgement : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kThisMachine == nullptr) GTEST_SKIP() << "the expected texts name this machine's processor";
  }

  stdfs::path write(const std::string& name, const std::string& content, int mode = 0755) {
    const stdfs::path path = dir_.path() / name;
    testing::write_file(path, content);
    // This replaces the mode outright, so the umask has no say in whether the program may be run.
    stdfs::permissions(path, stdfs::perms(mode));
    return path;
  }

  // A chain of `scripts` scripts, each the interpreter of the one before it, ending at /bin/sh.
  stdfs::path script_chain(int scripts) {
    // With `scripts` = 2, chain-0 names /bin/sh, chain-1 names chain-0, and the path of chain-1 is
    // returned; with 0 it is /bin/sh itself. Calls share the chain-N names, but a given N gets the
    // same content each time, so a longer chain made later leaves an earlier one intact.
    std::string interpreter = "/bin/sh";
    for (int index = 0; index < scripts; ++index) {
      interpreter = write("chain-" + std::to_string(index), "#!" + interpreter + "\n").string();
    }
    return interpreter;
  }

  TempDir dir_;
};

// Judged without starting anything, so that each refusal here is this check's own and not the
// kernel's: a program for another processor is refused even on a machine that could start it.
TEST_F(ProgramJudgement, TakesWhatTheKernelWouldRunAndSaysWhatIsWrongWithTheRest) {
  const std::string this_one = std::string("; this one runs ") + kThisMachine;
  const auto [no_loader, missing_loader] = with_missing_loader();
  ASSERT_FALSE(missing_loader.empty()) << "the version program names no loader";
  const std::string plain = write("plain-file", "#!/bin/sh\n", 0644).string();
  const std::string foreign = write("foreign-interpreter", for_machine(EM_RISCV)).string();
  const std::string folder = dir_.path().string();
  // The program, then chain-4 to chain-1, are five scripts; chain-0 is one more.
  std::string too_deep;
  for (int index = 4; index >= 0; --index) {
    too_deep += "is a script for " + (dir_.path() / ("chain-" + std::to_string(index))).string() +
                ", which ";
  }
  too_deep += "is a script too many: the system follows at most 5 scripts in a row";
  // 304 bytes with the line end, so the first 256 hold no newline.
  const std::string long_line = "#!/" + std::string(300, 'a') + "\n";
  // `message` is the part after the common start of the error text. In the byte order row only the
  // EI_DATA mark changes, so the machine number is now read high byte first: on x86-64 the bytes
  // 62 and 0 give 62 * 256 = 15872, an unknown processor. The cut header keeps the ELF magic, but
  // its 12 bytes are fewer than the 64 of a full header.
  const struct {
    const char* name;
    std::string program;
    std::string message;  // empty: the program is one this machine runs
  } rows[] = {
      {"this machine's program", native_program(), ""},
      {"a script for the shell", "#!/bin/sh\necho hello\n", ""},
      {"a script with spaces and an argument", "#!  /bin/sh -e\n", ""},
      {"a script without a line end", "#!/bin/sh", ""},
      {"a script whose interpreter is a script", "#!" + script_chain(2).string() + "\n", ""},
      {"another processor", for_machine(EM_AARCH64),
       "is built for another kind of machine: AArch64 (ELF machine 183), 64-bit, little-endian" +
           this_one},
      {"another word size", with_byte(native_program(), EI_CLASS, ELFCLASS32),
       std::string("is built for another kind of machine: ") +
           std::string(kThisMachine)
               .replace(std::string(kThisMachine).find("64-bit"), 6, "32-bit") +
           this_one},
      {"another byte order", with_byte(native_program(), EI_DATA, ELFDATA2MSB),
       "is built for another kind of machine: an unknown processor (ELF machine " +
           std::to_string((static_cast<unsigned char>(native_program()[18]) << 8) |
                          static_cast<unsigned char>(native_program()[19])) +
           "), 64-bit, big-endian" + this_one},
      {"an object file", with_byte(native_program(), 16, ET_REL),
       "is an ELF file but not a program (ELF type 1)"},
      {"a missing loader", no_loader,
       "needs the loader " + missing_loader + ", which this machine does not have"},
      {"text", "vossel-rovaru 0.2.0\n",
       "is neither an ELF program nor a script that starts with #!"},
      {"an empty file", "", "is neither an ELF program nor a script that starts with #!"},
      {"a cut ELF header", native_program().substr(0, 12), "is an ELF file cut short"},
      {"a missing interpreter", "#!/usr/bin/no-such-interpreter -x\n",
       "is a script for /usr/bin/no-such-interpreter, which this machine does not have"},
      {"an interpreter below a file", "#!/etc/passwd/sh\n",
       "is a script for /etc/passwd/sh, which this machine does not have"},
      {"an interpreter without permission to run", "#!" + plain + "\n",
       "is a script for " + plain + ", which is not a program this user may run"},
      {"a folder as interpreter", "#!" + folder + "\n",
       "is a script for " + folder + ", which is not a program this user may run"},
      {"a relative interpreter", "#!sh\n",
       "is a script for sh, which is not an absolute path, so it depends on the folder the "
       "program starts in"},
      {"an interpreter for another processor", "#!" + foreign + "\n",
       "is a script for " + foreign +
           ", which is built for another kind of machine: RISC-V (ELF machine 243), 64-bit, "
           "little-endian" +
           this_one},
      {"as many scripts in a row as the system follows", "#!" + script_chain(4).string() + "\n",
       ""},
      {"one script more", "#!" + script_chain(5).string() + "\n", too_deep},
      {"no interpreter", "#!\n/bin/sh\n", "starts with #! but names no interpreter"},
      {"a #! line beyond what the system reads", long_line,
       "starts with a #! line longer than the 256 bytes that the system reads"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const stdfs::path program = write("program", row.program);
    auto judged = judge_program(program, "vossel-rovaru");
    if (row.message.empty()) {
      EXPECT_TRUE(judged) << judged.error();
    } else {
      // The text in brackets stands in for an error when a program that should be refused is
      // accepted, so the row fails with a readable difference and error() is not asked of a
      // success.
      EXPECT_EQ(judged ? std::string("(taken as a program this machine runs)") : judged.error(),
                "the update's program vossel-rovaru " + row.message);
    }
  }
}

}  // namespace
}  // namespace vossel::update
