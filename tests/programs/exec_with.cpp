// Starts a program as the tests need it, then becomes it (same process):
//   quv_exec_with [--no-unnamed-files] [--no-noreplace] [--traced] PROGRAM
// --no-unnamed-files makes every O_TMPFILE open fail with EOPNOTSUPP, as on a
// file system without it, so that the named fallback runs on any machine.
// --no-noreplace makes every rename with RENAME_NOREPLACE fail with EINVAL,
// as on a network file system.
// --traced lets the parent trace the program from its first instruction.
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/fs.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

constexpr unsigned tmpfile_bit = O_TMPFILE & ~O_DIRECTORY;

template <std::size_t length>
bool install(sock_filter (&filter)[length]) {
  sock_fprog program{static_cast<unsigned short>(length), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// openat (flags in the third argument) and open (in the second) refuse
// O_TMPFILE; openat2, whose flags sit in memory, is refused as absent.
bool refuse_unnamed_files() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 8),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 0, 2),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, tmpfile_bit, 6, 4),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_open, 0, 2),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, tmpfile_bit, 3, 1),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
  };
  return install(filter);
}

// renameat2's flags are its fifth argument; their low half is enough.
bool refuse_noreplace_renames() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 4),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 0, 2),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[4])),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, RENAME_NOREPLACE, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
  };
  return install(filter);
}

}  // namespace

int main(int argc, char** argv) {
  int at = 1;
  for (; at < argc && argv[at][0] == '-'; ++at) {
    if (std::strcmp(argv[at], "--no-unnamed-files") == 0) {
      if (!refuse_unnamed_files()) {
        std::perror("quv_exec_with: seccomp");
        return 126;
      }
    } else if (std::strcmp(argv[at], "--no-noreplace") == 0) {
      if (!refuse_noreplace_renames()) {
        std::perror("quv_exec_with: seccomp");
        return 126;
      }
    } else if (std::strcmp(argv[at], "--traced") == 0) {
      if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
        std::perror("quv_exec_with: ptrace");
        return 126;
      }
    } else {
      std::fprintf(stderr, "quv_exec_with: unknown option %s\n", argv[at]);
      return 126;
    }
  }
  if (at >= argc) {
    std::fprintf(stderr,
                 "usage: quv_exec_with [--no-unnamed-files] [--no-noreplace] [--traced] PROGRAM\n");
    return 126;
  }
  execv(argv[at], argv + at);
  std::perror("quv_exec_with: exec");
  return 127;
}
