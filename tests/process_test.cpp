
namespace {

TEST_F(Process, ProcPidDirectoryShowsTheProcess) {
  long pid = parent->spawn("spin", {"x"});
  ASSERT_GT(pid, 0);
  std::string dir = "/proc/" + std::to_string(pid);
  std::string stat = parent->read_file(dir + "/stat");
  EXPECT_EQ(stat.rfind(std::to_string(pid) + " (spin) ", 0), 0u) << stat;
  std::string status = parent->read_file(dir + "/status");
  EXPECT_NE(status.find("Name:\tspin\n"), std::string::npos) << status;
  EXPECT_NE(status.find("PPid:\t" + std::to_string(parent->task()->tgid) + "\n"), std::string::npos) << status;
  EXPECT_EQ(parent->read_file(dir + "/cmdline"), std::string("spin\0x\0", 7));
  EXPECT_NE(parent->read_file("/proc/self/status").find("Name:\tshell\n"), std::string::npos);
  int fd = (int)parent->open(dir + "/stat", O_RDONLY_);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(parent->kill(pid, SIGKILL), 0);
  int st = -1;
  ASSERT_EQ(parent->wait(pid, &st), pid);
  // Gone: a new lookup fails, an open file reads -ESRCH.
  std::string out;
  EXPECT_EQ(parent->try_read_file(dir + "/stat", &out), -ENOENT);
  EXPECT_EQ(parent->read(fd, &out), -ESRCH);
  parent->close(fd);
  EXPECT_EQ(parent->try_read_file("/proc/0/stat", &out), -ENOENT);
  EXPECT_EQ(parent->try_read_file("/proc/1x/stat", &out), -ENOENT);
}

TEST_F(Process, PtraceAttachPeekDetach) {
  long pid = parent->spawn("spin");
  ASSERT_GT(pid, 0);
  uint32_t buf = parent->alloc(4096);
  auto ptrace = [&](long req, uint32_t addr, uint32_t data) {
    AsTask as(parent->task());
    return sim_syscall(26, (unsigned long)req, (unsigned long)pid, addr, data, 0, 0);
  };
  // Not traced yet: no peeking.
  EXPECT_EQ(ptrace(3 /* PEEKUSR */, 4 * 32, buf), -ESRCH);
  ASSERT_EQ(ptrace(16 /* ATTACH */, 0, 0), 0);
  EXPECT_EQ(ptrace(16, 0, 0), -EPERM);
  int status = -1;
  ASSERT_EQ(parent->wait(pid, &status, WUNTRACED_), pid);
  EXPECT_TRUE(stopped(status));
  ASSERT_EQ(ptrace(12 /* GETREGS */, 0, buf), 0);
  uint32_t sp = parent->peek32(buf + 4 * 1), nip = parent->peek32(buf + 4 * 32);
  EXPECT_GT(sp, 0xbff00000u);
  EXPECT_LT(sp, 0xbfffe000u);
  ASSERT_EQ(ptrace(3 /* PEEKUSR */, 4 * 32, buf + 256), 0);
  EXPECT_EQ(parent->peek32(buf + 256), nip);
  EXPECT_EQ(ptrace(3, 4 * 44, buf + 256), -EIO);
  // argc at the stack pointer of exec: the program was started with one argument.
  struct task_struct *t = find_task_by_vpid((pid_t)pid);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(ptrace(2 /* PEEKDATA */, (uint32_t)t->mm->start_stack - 4 - 5, buf + 260), 0);
  EXPECT_EQ(ptrace(2, 0x100, buf + 260), -EIO);
  ASSERT_EQ(ptrace(17 /* DETACH */, 0, 0), 0);
  EXPECT_EQ(ptrace(3, 4 * 32, buf), -ESRCH);
  ASSERT_EQ(parent->kill(pid, SIGKILL), 0);
  ASSERT_EQ(parent->wait(pid, &status), pid);
  EXPECT_EQ(term_sig(status), SIGKILL);
}

TEST_F(Process, PtraceOfAnotherUsersProcessIsRefused) {
  long pid = parent->spawn("spin");
  ASSERT_GT(pid, 0);
  UserProcess other("other", 1000, 1000, 0);
  {
    AsTask as(other.task());
    EXPECT_EQ(sim_syscall(26, 16, (unsigned long)pid, 0, 0, 0, 0), -EPERM);
    EXPECT_EQ(sim_syscall(37, (unsigned long)pid, SIGKILL, 0, 0, 0, 0), -EPERM);
  }
  ASSERT_EQ(parent->kill(pid, SIGKILL), 0);
  int status;
  ASSERT_EQ(parent->wait(pid, &status), pid);
}

}  // namespace
