/*
 * Finds out whether an update's program can run on this machine, first by reading it and then by
 * starting it. judge looks at the first bytes and hands the file to judge_elf or judge_script; a
 * script leads back to judge for its interpreter, with a depth that bounds the chain. Only a
 * program that passes is started by check_program_runs, which compares its --version answer with
 * the expected release. Failure texts are sentence fragments that begin with a verb, because each
 * caller puts the subject in front; a new reason must fit that form.
 */
#include "update/program_check.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/file_descriptor.h"
#include "base/file_system.h"
#include "base/run_program.h"
#include "base/text.h"
#include "update/echo.h"
#include "update/manifest.h"

namespace vossel::update {
namespace {

namespace stdfs = std::filesystem;

// The kernel reads this much of a file to tell its kind; a script's "#!" line must end in it.
constexpr std::size_t kHeaderBytes = 256;
// The kernel refuses a program whose program headers take more than this.
constexpr std::size_t kProgramHeadersLimitBytes = 64 * 1024;

// A program that matches the running one in word size and byte order is read with this build's
// own ELF structures.
#if UINTPTR_MAX == UINT64_MAX
using ElfHeader = Elf64_Ehdr;
using ProgramHeader = Elf64_Phdr;
#else
using ElfHeader = Elf32_Ehdr;
using ProgramHeader = Elf32_Phdr;
#endif

// What an ELF file's first bytes say about the machines that run it: the word size (EI_CLASS),
// the byte order (EI_DATA) and the processor (e_machine, at offset 18, in that byte order).
struct ElfIdentity {
  unsigned char word_size = 0;
  unsigned char byte_order = 0;
  unsigned machine = 0;
  // All three must match, so a 32-bit file is told from a 64-bit one even when both carry the same
  // machine number.
  bool operator==(const ElfIdentity&) const = default;
};

// `start` must hold at least 20 bytes, the two of e_machine at offset 18 being the last ones read;
// both callers check this first. Little-endian bytes 3E 00 give 62, and big-endian 00 15 give 21.
ElfIdentity identity_of(std::string_view start) {
  // The cast keeps bytes from 0x80 up positive where char is signed; RISC-V's 0xF3 would otherwise
  // turn negative and spoil the number.
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(start[at]); };
  ElfIdentity identity{byte(EI_CLASS), byte(EI_DATA), 0};
  identity.machine =
      identity.byte_order == ELFDATA2MSB ? (byte(18) << 8) | byte(19) : byte(18) | (byte(19) << 8);
  return identity;
}

// Serves messages only. The comparison uses the number, so a processor without a name here is
// still matched correctly.
std::string processor_name(unsigned machine) {
  switch (machine) {
    case EM_386:
      return "x86";
    case EM_X86_64:
      return "x86-64";
    case EM_ARM:
      return "ARM";
    case EM_AARCH64:
      return "AArch64";
    case EM_RISCV:
      return "RISC-V";
    case EM_MIPS:
      return "MIPS";
    case EM_PPC:
      return "PowerPC";
    case EM_PPC64:
      return "64-bit PowerPC";
    case EM_S390:
      return "IBM S/390";
    case EM_SPARCV9:
      return "SPARC V9";
    case EM_LOONGARCH:
      return "LoongArch";
    default:
      return "an unknown processor";
  }
}

// Gives, for instance, "x86-64 (ELF machine 62), 64-bit, little-endian". Unknown values are shown
// as numbers, so the message stays useful for a damaged header.
std::string described(const ElfIdentity& identity) {
  const std::string word_size = identity.word_size == ELFCLASS64 ? "64-bit"
                                : identity.word_size == ELFCLASS32
                                    ? "32-bit"
                                    : "word size " + std::to_string(identity.word_size);
  const std::string byte_order = identity.byte_order == ELFDATA2LSB ? "little-endian"
                                 : identity.byte_order == ELFDATA2MSB
                                     ? "big-endian"
                                     : "byte order " + std::to_string(identity.byte_order);
  return processor_name(identity.machine) + " (ELF machine " + std::to_string(identity.machine) +
         "), " + word_size + ", " + byte_order;
}

// The first bytes of a file, as many as the kernel reads to tell its kind.
Result<std::string> read_start(int fd) {
  std::string start(kHeaderBytes, '\0');
  const ssize_t n = pread(fd, start.data(), start.size(), 0);
  if (n < 0) return fail("cannot be read: " + store_error(errno));
  // Dropping the unused zero bytes makes the size tell how much the file really had; callers
  // depend on it to notice short files.
  start.resize(static_cast<std::size_t>(n));
  return start;
}

// The running program serves as the sample of what this machine can run. It is read once, at the
// first call, and the result is kept for the life of the process, a failure included.
const std::optional<ElfIdentity>& own_identity() {
  static const std::optional<ElfIdentity> identity = []() -> std::optional<ElfIdentity> {
    FileDescriptor fd(open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
    auto start = fd ? read_start(fd.get()) : Result<std::string>(fail(""));
    if (!start || start->size() < 20) return std::nullopt;
    return identity_of(*start);
  }();
  return identity;
}

// The loader that an ELF program names (its PT_INTERP), empty for a program that needs none.
Result<std::string> elf_loader(int fd, const ElfHeader& header) {
  // No program headers means no loader entry, which is not a failure here.
  if (header.e_phnum == 0) return std::string();
  // The entries are read straight into ProgramHeader, so their size in the file must be exactly
  // that of the structure. With 56-byte entries the limit allows 1170 of them.
  if (header.e_phentsize != sizeof(ProgramHeader) ||
      std::size_t{header.e_phnum} * sizeof(ProgramHeader) > kProgramHeadersLimitBytes) {
    return fail("has program headers that the system cannot read");
  }
  for (std::size_t index = 0; index < header.e_phnum; ++index) {
    ProgramHeader entry{};
    const auto at = static_cast<off_t>(header.e_phoff + index * sizeof(ProgramHeader));
    if (pread(fd, &entry, sizeof entry, at) != static_cast<ssize_t>(sizeof entry)) {
      return fail("is an ELF program cut short in its program headers");
    }
    if (entry.p_type != PT_INTERP) continue;
    // The size includes the closing zero byte, so 2 is the least that can hold a path. The upper
    // bound also keeps a damaged header from causing a huge allocation below.
    if (entry.p_filesz < 2 || entry.p_filesz > PATH_MAX) {
      return fail("names a loader that the system cannot read");
    }
    std::string loader(entry.p_filesz, '\0');
    if (pread(fd, loader.data(), loader.size(), static_cast<off_t>(entry.p_offset)) !=
            static_cast<ssize_t>(loader.size()) ||
        loader.back() != '\0') {
      return fail("names a loader that the system cannot read");
    }
    // Removes the closing zero, which would otherwise count as part of the path's text.
    loader.pop_back();
    return loader;
  }
  // No entry names a loader, as in a statically linked program.
  return std::string();
}

// Whether `path` is a file this user may start; the failure completes "<subject> <role> <path>,
// which".
Result<void> may_run(const std::string& path) {
  struct stat status {};
  // stat follows symbolic links, so a loader or interpreter that is a link is judged by the file
  // it leads to.
  if (stat(path.c_str(), &status) != 0) {
    return fail(errno == ENOENT || errno == ENOTDIR ? "this machine does not have"
                                                    : "cannot be reached: " + store_error(errno));
  }
  // A folder can have its execute permission set too, hence the separate test for a regular file.
  if (!S_ISREG(status.st_mode) || access(path.c_str(), X_OK) != 0) {
    return fail("is not a program this user may run");
  }
  return {};
}

// The identity is compared before the header is copied into ElfHeader, because that structure's
// layout and byte order fit only a file of the running program's kind.
Result<void> judge_elf(int fd, std::string_view start) {
  if (start.size() < 20) return fail("is an ELF file cut short");
  const ElfIdentity theirs = identity_of(start);
  const auto& ours = own_identity();
  if (!ours) {
    return fail("cannot be compared with the running program: /proc/self/exe cannot be read");
  }
  if (theirs != *ours) {
    return fail("is built for another kind of machine: " + described(theirs) + "; this one runs " +
                described(*ours));
  }
  if (start.size() < sizeof(ElfHeader)) return fail("is an ELF file cut short");
  ElfHeader header{};
  std::memcpy(&header, start.data(), sizeof header);
  // Position-independent programs have type ET_DYN, so both types must pass; object files and core
  // dumps are refused here.
  if (header.e_type != ET_EXEC && header.e_type != ET_DYN) {
    return fail("is an ELF file but not a program (ELF type " + std::to_string(header.e_type) +
                ")");
  }
  auto loader = elf_loader(fd, header);
  if (!loader) return loader.failure();
  if (loader->empty()) return {};
  // The loader is checked only for being there and runnable; its own contents are not judged.
  if (auto runs = may_run(*loader); !runs) {
    return fail("needs the loader " + echoed(*loader) + ", which " + runs.error());
  }
  return {};
}

// Declared ahead because judge and judge_script call each other.
Result<void> judge(const stdfs::path& path, int depth);

// `depth` counts the scripts before this one.
Result<void> judge_script(std::string_view start, int depth) {
  // The first script has depth 0, so exactly kScriptChainLimit scripts pass and the next one
  // fails. This also ends the recursion for a script that names itself as its interpreter.
  if (depth >= kScriptChainLimit) {
    return fail("is a script too many: the system follows at most " +
                std::to_string(kScriptChainLimit) + " scripts in a row");
  }
  const std::size_t line_end = start.find('\n');
  std::string_view line =
      start.substr(2, line_end == std::string_view::npos ? std::string_view::npos : line_end - 2);
  // A line of blanks only makes find_first_not_of return npos; min() turns that into the line's
  // length, leaving an empty line for the check below.
  line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
  // Takes the path up to the first blank: "#! /usr/bin/env python3" gives "/usr/bin/env".
  // Arguments are not looked at.
  const std::string interpreter(line.substr(0, line.find_first_of(" \t")));
  if (interpreter.empty()) return fail("starts with #! but names no interpreter");
  // The path may be cut off only if it runs to the end of a full buffer without a newline. A
  // shorter file without a final newline was read whole, and a blank after the path shows that the
  // path is complete.
  if (line_end == std::string_view::npos && interpreter.size() == line.size() &&
      start.size() == kHeaderBytes) {
    return fail("starts with a #! line longer than the " + std::to_string(kHeaderBytes) +
                " bytes that the system reads");
  }
  const std::string named = "is a script for " + echoed(interpreter) + ", which ";
  if (interpreter.front() != '/') {
    return fail(named +
                "is not an absolute path, so it depends on the folder the program starts in");
  }
  if (auto runs = may_run(interpreter); !runs) return fail(named + runs.error());
  // Each level puts its own `named` in front, so a chain reads "is a script for A, which is a
  // script for B, which ..." down to the real cause.
  if (auto inner = judge(interpreter, depth + 1); !inner) return fail(named + inner.error());
  return {};
}

// The reason completes "<subject> ", as in "is built for another kind of machine: ...".
Result<void> judge(const stdfs::path& path, int depth) {
  FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail("cannot be read: " + store_error(errno));
  auto start = read_start(fd.get());
  if (!start) return start.failure();
  // The literal is split because E is a hexadecimal digit and would otherwise be taken into the \x
  // escape.
  if (start->starts_with("\x7f"
                         "ELF"))
    return judge_elf(fd.get(), *start);
  if (start->starts_with("#!")) return judge_script(*start, depth);
  return fail("is neither an ELF program nor a script that starts with #!");
}

// The program's answer to --version, or a failure when it gives none in time.
Result<std::string> ask_version(const stdfs::path& program) {
  auto run = run_program(program, {"--version"}, {kVersionAnswerTimeout, kEchoLimitBytes * 4});
  if (!run) return fail("the update's program cannot be started here: " + run.error());
  switch (run->ending) {
    case ProgramRun::Ending::killed_at_deadline:
      return fail("the update's program did not answer --version within " +
                  std::to_string(kVersionAnswerTimeout.count()) + " s");
    case ProgramRun::Ending::signalled:
      return fail(
          "the update's program does not run here: asked for its version, it was ended "
          "by signal " +
          std::to_string(run->code));
    // Only a program that ended by itself gets as far as the status check below.
    case ProgramRun::Ending::exited:
      break;
  }
  if (run->code != 0) {
    return fail(
        "the update's program does not run here: asked for its version, it exited with "
        "status " +
        std::to_string(run->code));
  }
  // `run->output` is a member, not a local variable, so without std::move it would be copied.
  return std::move(run->output);
}

}  // namespace

// Only reads files and starts nothing. `shown` is the name that messages use for the program,
// which may differ from its path.
Result<void> judge_program(const stdfs::path& program, std::string_view shown) {
  if (auto judged = judge(program, 0); !judged) {
    return fail("the update's program " + std::string(shown) + " " + judged.error());
  }
  return {};
}

Result<void> check_program_runs(const stdfs::path& program, std::string_view version) {
  // Reading comes first because it can give a precise reason, such as a foreign processor or an
  // absent loader. What it does not examine, such as shared libraries, comes to light when the
  // program is started.
  if (auto judged = judge_program(program, text::path_to_text(program.filename())); !judged) {
    return judged;
  }
  auto answer = ask_version(program);
  if (!answer) return answer.failure();
  const std::string expected = std::string(kReleaseName) + " " + std::string(version);
  // Trimming drops the newline that usually ends such an answer; beyond that the match must be
  // exact. For version 0.2.0, "vossel-rovaru 0.2.0\n" passes and "vossel-rovaru 0.2.0 beta" does
  // not.
  const std::string_view given = text::trim(*answer);
  if (given != expected) {
    return fail("the update's program answers --version with \"" + echoed(given) +
                "\" instead of \"" + echoed(expected) + "\"");
  }
  return {};
}

}  // namespace vossel::update
