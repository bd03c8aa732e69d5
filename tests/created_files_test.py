"""Files that the programs create under names from a mail or an archive:
written beside the name and renamed into place, never through a link,
never outside the directory they are created in, never lost."""

import os
import shutil
import signal
import stat
import subprocess
import tempfile
import time
from pathlib import Path

from harness import (TABLE, ProgramTest, crlf, encoded, main, member,
                     program_path)

TEMPORARY = ".b7tmp."


class CreatedFilesTest(ProgramTest):

    def setUp(self):
        super().setUp()
        # Victims live outside the scratch directory, where no created file
        # may ever reach.
        self.outside = Path(tempfile.mkdtemp(prefix="b7victim."))
        self.addCleanup(shutil.rmtree, self.outside, True)

    def victim(self, name="victim", data=b"precious", mode=0o640):
        path = self.outside / name
        path.write_bytes(data)
        os.chmod(path, mode)
        return path

    def assertUntouched(self, path, data=b"precious", mode=0o640):
        self.assertEqual(path.read_bytes(), data)
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), mode)

    def temporaries(self, directory=None):
        return [n for n in os.listdir(directory or self.dir)
                if n.startswith(TEMPORARY)]

    def run_in(self, args, stdin=b"", timeout=20):
        program, *rest = args
        return self.run_program(*rest, program=program, stdin=stdin,
                                timeout=timeout)

    def creators(self):
        """(label, file it creates, command) for every program that creates
        files, with their inputs in place."""
        self.write("f.txt", b"y" * (45 * 10))
        self.write("mail", encoded(b"notes.txt", b"from the mail"))
        self.write("a.kit", member(b"notes.txt", b"from the kit"))
        return [
            ("b7d", "notes.txt", ("b7d", "mail"), b"from the mail"),
            ("arcpry", "notes.txt", ("arcpry", "a.kit"), b"from the kit\r\n"),
            ("b7e output", "f.b7e", ("b7e", "f.txt"), None),
            ("b7e part", "f.bab", ("b7e", "-8", "f.txt"), None),
        ]

    def test_a_link_at_the_name_is_replaced_and_its_target_kept(self):
        for label, name, args, content in self.creators():
            for kind in ["symbolic", "hard", "symbolic to a directory"]:
                with self.subTest(program=label, link=kind):
                    if kind == "symbolic to a directory":
                        target = self.outside / "folder"
                        target.mkdir(exist_ok=True)
                    else:
                        target = self.victim()
                    if kind == "hard":
                        os.link(target, self.dir / name)
                    else:
                        os.symlink(target, self.dir / name)
                    run = self.run_in(args)
                    self.assertStatus(run, 0)
                    if target.is_dir():
                        self.assertEqual(os.listdir(target), [])
                    else:
                        self.assertUntouched(target)
                    path = self.dir / name
                    self.assertFalse(path.is_symlink())
                    self.assertEqual(os.stat(path).st_nlink, 1)
                    if content is not None:
                        self.assertEqual(path.read_bytes(), content)
                    self.assertEqual(self.temporaries(), [])
                    for made in self.files():
                        if made not in ("f.txt", "mail", "a.kit"):
                            os.remove(self.dir / made)

    def test_a_link_to_a_directory_in_the_path_is_not_followed(self):
        os.symlink(self.outside, self.dir / "docs")
        self.write("mail", encoded(b"docs/evil.sh", b"rm -rf ~"))
        self.write("a.kit", member(b"docs/evil.sh", b"rm -rf ~") +
                   member(b"after", b"a"))
        run = self.run_program("mail", program="b7d")
        self.assertStatus(run, 4)
        self.assertEqual(run.stdout,
                         crlf(b"b7d: Cannot open output file: docs/evil.sh\n"))
        run = self.run_program("a.kit", program="arcpry")
        self.assertStatus(run, 1)
        self.assertEqual(run.stderr,
                         crlf(b"\narcpry: docs/evil.sh: Not a directory\n"))
        self.assertEqual(self.read("after"), b"a\r\n")
        self.assertEqual(os.listdir(self.outside), [])
        # A directory the user names is theirs to reach through a link.
        run = self.run_program("-t", "docs/", "mail", program="b7d")
        self.assertStatus(run, 4)
        self.write("mail", encoded(b"safe.sh", b"echo"))
        run = self.run_program("-t", "docs/", "mail", program="b7d")
        self.assertStatus(run, 0)
        self.assertEqual((self.outside / "safe.sh").read_bytes(), b"echo")

    def test_a_directory_joined_to_a_name_never_forms_a_parent_step(self):
        work = self.dir / "work"
        (work / "sub").mkdir(parents=True)
        (self.dir / ".ssh").mkdir()
        keys = self.dir / ".ssh" / "authorized_keys"
        keys.write_bytes(b"mine")
        (work / "mail").write_bytes(
            encoded(b"./.ssh/authorized_keys", b"attacker's key"))
        # "gone/." (no folder, so a prefix) and "./.ssh/..." make
        # "gone/../.ssh/...": no ".." of the user's. A -t that names a
        # folder is that folder: "." makes "././.ssh/...", beneath it.
        for target, joined in [("gone/.", "gone/.."), (".", "./."),
                               ("sub/.", "sub/./.")]:
            with self.subTest(target=target):
                run = self.run_program("-t", target, "mail", program="b7d",
                                       cwd=work)
                self.assertStatus(run, 4)
                self.assertEqual(run.stdout, crlf(
                    "b7d: Cannot open output file: %s/.ssh/authorized_keys\n"
                    % joined))
        self.assertEqual(keys.read_bytes(), b"mine")
        # A ".." that the user wrote is the user's own.
        (work / "mail").write_bytes(encoded(b".ssh/authorized_keys", b"key"))
        run = self.run_program("-t", "../", "mail", program="b7d", cwd=work)
        self.assertStatus(run, 0)
        self.assertEqual(keys.read_bytes(), b"key")

    def test_the_pipe_round_trip_keeps_its_source(self):
        data = os.urandom(1000000)
        self.write("r.bin", data)
        for _ in range(3):
            encoder = subprocess.Popen([program_path("b7e"), "r.bin", "-"],
                                       cwd=self.dir, stdout=subprocess.PIPE)
            decoder = subprocess.run([program_path("b7d"), "-"], cwd=self.dir,
                                     stdin=encoder.stdout,
                                     capture_output=True, timeout=60)
            encoder.stdout.close()
            self.assertEqual(encoder.wait(timeout=60), 0)
            self.assertEqual(decoder.returncode, 0, decoder.stdout)
            self.assertEqual(self.read("r.bin"), data)
        self.assertEqual(self.temporaries(), [])

    def test_a_fifo_at_the_name_is_refused_at_once(self):
        for label, name, args, _ in self.creators():
            for reader in [False, True]:
                with self.subTest(program=label, reader=reader):
                    os.mkfifo(self.dir / name)
                    # A reader that never reads would block every write.
                    held = (os.open(self.dir / name, os.O_RDONLY | os.O_NONBLOCK)
                            if reader else None)
                    run = self.run_in(args, timeout=10)
                    if held is not None:
                        os.close(held)
                    os.remove(self.dir / name)
                    if label == "b7d":
                        self.assertStatus(run, 4)
                    elif label == "arcpry":
                        self.assertStatus(run, 1)
                        self.assertEqual(run.stderr, crlf(
                            b"\narcpry: %s: No such device or address\n"
                            % name.encode()))
                    else:
                        self.assertStatus(run, 1)
                        self.assertEqual(run.stderr,
                                         b"Cannot open %s\r\n" % name.encode())
                    self.assertEqual(self.temporaries(), [])

    def decode_slowly(self, mode, preexec_fn=None):
        """Starts b7d on a pipe fed with the begin line and one data line;
        returns the process and the temporary file once it is there."""
        proc = subprocess.Popen([program_path("b7d"), "-"], cwd=self.dir,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                preexec_fn=preexec_fn)
        text = encoded(b"secret", b"s" * 450, mode=mode)
        head, rest = text[:len(TABLE) + 30], text[len(TABLE) + 30:]
        proc.stdin.write(head)
        proc.stdin.flush()
        deadline = time.time() + 20
        while not self.temporaries() and time.time() < deadline:
            time.sleep(0.01)
        found = self.temporaries()
        self.assertEqual(len(found), 1)
        self.assertFalse((self.dir / "secret").exists())
        return proc, self.dir / found[0], rest

    def test_a_files_mode_holds_while_it_is_written(self):
        old = os.umask(0o022)
        self.addCleanup(os.umask, old)
        for mode in [0o600, 0o444]:
            with self.subTest(mode=oct(mode)):
                proc, temporary, rest = self.decode_slowly(b"%o" % mode)
                self.assertEqual(stat.S_IMODE(os.stat(temporary).st_mode), mode)
                proc.stdin.write(rest)
                proc.stdin.close()
                self.assertEqual(proc.wait(timeout=20), 0)
                proc.stdout.close()
                path = self.dir / "secret"
                self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), mode)
                self.assertEqual(path.read_bytes(), b"s" * 450)
                os.chmod(path, 0o600)
                os.remove(path)

    def test_an_interrupted_run_leaves_no_temporary_file(self):
        for number in [signal.SIGINT, signal.SIGTERM, signal.SIGHUP,
                       signal.SIGQUIT, signal.SIGUSR1, signal.SIGALRM,
                       signal.SIGRTMIN]:
            with self.subTest(signal=number):
                proc, temporary, _ = self.decode_slowly(b"644")
                proc.send_signal(number)
                self.assertEqual(proc.wait(timeout=20), -number)
                proc.stdin.close()
                proc.stdout.close()
                self.assertEqual(self.temporaries(), [])
                self.assertFalse((self.dir / "secret").exists())
        # Killed outright, a run leaves its temporary file and nothing else.
        proc, temporary, _ = self.decode_slowly(b"644")
        proc.kill()
        proc.wait(timeout=20)
        proc.stdin.close()
        proc.stdout.close()
        self.assertEqual(self.temporaries(), [temporary.name])
        self.assertFalse((self.dir / "secret").exists())

    def test_the_last_real_time_signal_while_a_member_is_written(self):
        """SIGRTMAX too removes the member being written, in a subfolder
        arcpry -u made or in the working directory."""
        for args, name in [(("-",), "m"), (("-u", "-"), "sub/m")]:
            with self.subTest(args=args):
                proc = subprocess.Popen(
                    [program_path("arcpry"), *args], cwd=self.dir,
                    stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                    stderr=subprocess.DEVNULL)
                proc.stdin.write(b"cat > '%s' << 'E'\nXone\n" % name.encode())
                proc.stdin.flush()
                folder = (self.dir / name).parent
                deadline = time.time() + 20
                while (not (folder.is_dir() and self.temporaries(folder))
                       and time.time() < deadline):
                    time.sleep(0.01)
                self.assertEqual(len(self.temporaries(folder)), 1)
                proc.send_signal(signal.SIGRTMAX)
                self.assertEqual(proc.wait(timeout=20), -signal.SIGRTMAX)
                proc.stdin.close()
                self.assertEqual(self.temporaries(folder), [])
                self.assertFalse((self.dir / name).exists())

    def test_no_message_lands_in_a_member_when_a_stream_is_closed(self):
        """Started with standard error (or output) closed, arcpry's report
        on a member cut short goes nowhere, not into the member or its
        folder's descriptor that took the stream's number."""
        kit = b"sed 's/^X//' > 'sub/m' << 'E'\nXone\nXtwo"
        self.write("cut.kit", kit)
        for args, made in [((), True), (("-u",), False)]:
            for closed in [2, 1]:
                with self.subTest(args=args, closed=closed):
                    shutil.rmtree(self.dir / "sub", ignore_errors=True)
                    if made:
                        (self.dir / "sub").mkdir()
                    done = subprocess.run(
                        [program_path("arcpry"), *args, "cut.kit"],
                        cwd=self.dir, stdin=subprocess.DEVNULL,
                        stdout=subprocess.PIPE if closed == 2 else None,
                        stderr=subprocess.PIPE if closed == 1 else None,
                        preexec_fn=lambda: os.close(closed), timeout=20)
                    self.assertEqual(done.returncode, 1)
                    body = self.read("sub/m")
                    self.assertNotIn(b"arcpry", body)
                    # -u writes a member's bytes as a shell would.
                    self.assertTrue(body.startswith(
                        b"one\n" if args else b"one\r\n"), body)
                    self.assertEqual(self.temporaries(self.dir / "sub"), [])

    def test_a_signal_the_caller_ignored_stays_ignored(self):
        def ignore_hangups():
            signal.signal(signal.SIGHUP, signal.SIG_IGN)

        proc, _, rest = self.decode_slowly(b"644", ignore_hangups)
        proc.send_signal(signal.SIGHUP)
        proc.stdin.write(rest)
        proc.stdin.close()
        self.assertEqual(proc.wait(timeout=20), 0)
        proc.stdout.close()
        self.assertEqual(self.read("secret"), b"s" * 450)
        self.assertEqual(self.temporaries(), [])

    def test_a_link_to_a_folder_in_the_users_own_path_is_followed(self):
        (self.dir / "real").mkdir()
        os.symlink("real", self.dir / "lnk")
        self.write("real/f.txt", b"x" * 300)
        for args, made in [(("lnk/f.txt",), ["f.b7e"]),
                           (("-8", "lnk/f.txt"), ["f.baa", "f.bab", "f.bac"])]:
            with self.subTest(args=args):
                run = self.run_program(*args, program="b7e")
                self.assertStatus(run, 0)
                self.assertEqual(run.stderr, b"")
                self.assertEqual(sorted(os.listdir(self.dir / "real")),
                                 sorted(made + ["f.txt"]))
                self.assertEqual(sorted(os.listdir(self.dir)), ["lnk", "real"])
                for name in made:
                    os.remove(self.dir / "real" / name)

    def test_a_file_the_user_may_not_write_is_not_replaced(self):
        """Run as an unprivileged user, for whom mode 444 means read-only
        (the superuser may write any file)."""
        try:
            import pwd
            nobody = pwd.getpwnam("nobody")
        except (ImportError, KeyError):
            self.skipTest("no unprivileged user here")
        if os.getuid() != 0 and os.getuid() != nobody.pw_uid:
            self.skipTest("cannot become an unprivileged user")
        os.chmod(self.parent, 0o711)
        os.chown(self.dir, nobody.pw_uid, nobody.pw_gid)

        def become_nobody():
            if os.getuid() == 0:
                os.setgroups([])
                os.setgid(nobody.pw_gid)
                os.setuid(nobody.pw_uid)

        # A coverage build writes its counters where this user may.
        counters = self.dir / "counters"
        env = dict(os.environ, GCOV_PREFIX=str(counters),
                   GCOV_ERROR_FILE=str(counters / "errors"))
        cases = [("b7d", ["mail"], 4, crlf(
                      b"b7d: Cannot open output file: notes.txt\n"), b""),
                 ("arcpry", ["a.kit"], None, crlf(
                      b"arcpry: Extracting  notes.txt\n"),
                  crlf(b"\narcpry: notes.txt: Permission denied\n"))]
        self.creators()
        for program, args, status, stdout, stderr in cases:
            with self.subTest(program=program):
                notes = self.write("notes.txt", b"read only")
                os.chmod(notes, 0o444)
                os.chown(notes, nobody.pw_uid, nobody.pw_gid)
                try:
                    done = subprocess.run(
                        [program_path(program), *args], cwd=self.dir, env=env,
                        capture_output=True, timeout=20,
                        preexec_fn=become_nobody)
                except PermissionError:
                    self.skipTest("the programs are out of this user's reach")
                if status is not None:
                    self.assertEqual(done.returncode, status)
                self.assertEqual((done.stdout, done.stderr), (stdout, stderr))
                self.assertEqual(notes.read_bytes(), b"read only")
                self.assertEqual(self.temporaries(), [])

    def test_a_replaced_or_appended_file_keeps_its_owner(self):
        """Run as root over another user's files, each program leaves the
        file it replaces, or appends to, that user's and group's; a new
        file is root's."""
        if os.getuid() != 0:
            self.skipTest("only root may give a file to another user")
        user, group = 4321, 8765
        self.write("append.kit", b"cat >> notes.txt << 'E'\nmore\nE\n")
        cases = [(label, name, args) for label, name, args, _
                 in self.creators()]
        cases += [("arcpry -u", "notes.txt", ("arcpry", "-u", "a.kit")),
                  ("arcpry -u >>", "notes.txt", ("arcpry", "-u", "append.kit"))]
        for label, name, args in cases:
            with self.subTest(program=label):
                path = self.write(name, b"old\n")
                os.chown(path, user, group)
                os.chmod(path, 0o640)
                run = self.run_in(args)
                self.assertStatus(run, 0)
                st = os.stat(path)
                self.assertEqual((st.st_uid, st.st_gid), (user, group))
                self.assertNotEqual(path.read_bytes(), b"old\n")
                if label.endswith(">>"):
                    self.assertEqual(path.read_bytes(), b"old\nmore\n")
                self.assertEqual(self.temporaries(), [])
                os.remove(path)
        run = self.run_in(("arcpry", "a.kit"))
        self.assertStatus(run, 0)
        self.assertEqual(os.stat(self.dir / "notes.txt").st_uid, 0)

    def test_b7e_writes_only_names_that_read_back(self):
        self.write("x", b"data")
        name = "a\nbegin 755 .bashrc"
        self.write(name, b"data")
        run = self.run_program(name, program="b7e")
        self.assertStatus(run, 1)
        self.assertEqual(run.stderr, crlf(
            "b7e: Cannot encode a\\012begin 755 .bashrc: the name holds a "
            "control character, which a begin line cannot carry\n"))
        self.assertEqual(sorted(self.files()), sorted(["x", name]))
        (self.dir / "sub").mkdir()
        self.write("my file.txt", b"data")
        long_name = "l" * 70
        self.write(long_name, b"data")
        warning = "b7e: Warning: the begin line names %s, "
        cases = [
            ("../x", "sub", warning % "../x" + "with a \"..\" component, "
             "which b7d refuses to create\n"),
            (str(self.dir / "x"), None, warning % (self.dir / "x") +
             "an absolute name, which b7d refuses to create\n"),
            ("my file.txt", None, warning % "my file.txt" + "which holds a "
             "blank: b7d reads only its first word, my\n"),
            (long_name, None, warning % long_name + "longer than 63 "
             "characters, which b7d refuses\n"),
        ]
        for argument, cwd, message in cases:
            with self.subTest(name=argument):
                run = self.run_program(argument, "-", program="b7e",
                                       cwd=self.dir / cwd if cwd else None)
                self.assertStatus(run, 0)
                self.assertEqual(run.stderr, crlf(message))
                self.assertIn(b"\r\nbegin 644 " + argument.encode() + b"\r\n",
                              run.stdout)


if __name__ == "__main__":
    main()
