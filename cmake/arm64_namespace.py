#!/usr/bin/env python3
"""Runs a command of an arm64 root through qemu, in namespaces of its own.

    arm64_namespace.py ROOT BUILD_DIR WORKDIR -- COMMAND...
    arm64_namespace.py --probe

A new user namespace (with mount and pid namespaces) gets a binfmt_misc of its
own (Linux 6.7 and later), in which qemu-aarch64-static is registered for
aarch64 ELF programs; the machine's own binfmt table is never touched. ROOT is
then entered with chroot: /proc is mounted anew, /dev and /sys are bound, /tmp
is a private tmpfs, and BUILD_DIR is bound at /mnt/qtl. COMMAND runs with
WORKDIR (a path inside the root) as its working directory, and its exit status
is returned.

Exit status 77 (and a message) when this machine cannot make such namespaces:
inside a chroot, without user namespaces, or on a kernel older than 6.7.
--probe only finds out, and says so.
"""
import ctypes
import os
import sys

CLONE_NEWNS = 0x00020000
CLONE_NEWUSER = 0x10000000
CLONE_NEWPID = 0x20000000
MS_RDONLY = 0x1
MS_NOSUID = 0x2
MS_NODEV = 0x4
MS_NOEXEC = 0x8
MS_BIND = 0x1000
MS_REC = 0x4000
MS_PRIVATE = 1 << 18

SKIP = 77
# qemu, unpacked beside the root by scripts/arm64_root.sh. Flag F opens it when
# it is registered, so it need not be inside the root.
QEMU = ".host-qemu/usr/bin/qemu-aarch64-static"
# aarch64 ELF executables: class 64, little-endian, machine 0xB7.
BINFMT_MAGIC = (
    r":qemu-aarch64:M::"
    r"\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00:"
    r"\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:"
)

libc = ctypes.CDLL(None, use_errno=True)


def fail(message, status=1):
    sys.stderr.write("arm64: " + message + "\n")
    os._exit(status)


def check(result, what):
    if result != 0:
        err = ctypes.get_errno()
        raise OSError(err, "%s: %s" % (what, os.strerror(err)))


def mount(source, target, fstype, flags=0, data=None):
    check(
        libc.mount(
            source.encode(),
            target.encode(),
            fstype.encode() if fstype else None,
            ctypes.c_ulong(flags),
            data.encode() if data else None,
        ),
        "mount %s on %s" % (fstype or source, target),
    )


def write_maps(pid):
    """Maps the ids as the parent may: all of 0-65535 to themselves as root,
    otherwise only the caller's own ids, as 0."""
    uid, gid = os.getuid(), os.getgid()
    if uid == 0:
        maps = ("0 0 65536\n", "0 0 65536\n")
    else:
        with open("/proc/%d/setgroups" % pid, "w") as f:
            f.write("deny")
        maps = ("0 %d 1\n" % uid, "0 %d 1\n" % gid)
    with open("/proc/%d/uid_map" % pid, "w") as f:
        f.write(maps[0])
    with open("/proc/%d/gid_map" % pid, "w") as f:
        f.write(maps[1])


def enter_root(root, build_dir, workdir):
    """In the new namespaces, as their pid 1: binfmt, mounts, chroot."""
    mount("none", "/", None, MS_REC | MS_PRIVATE)
    mount("tmpfs", os.path.join(root, "tmp"), "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777")
    binfmt = os.path.join(root, "tmp", ".binfmt_misc")
    os.mkdir(binfmt)
    try:
        mount("binfmt_misc", binfmt, "binfmt_misc", MS_NOSUID | MS_NODEV | MS_NOEXEC)
    except OSError as error:
        fail("ARM64 tests skipped: this kernel gives user namespaces no binfmt_misc of "
             "their own (Linux 6.7 or later is needed; %s)" % error, SKIP)
    with open(os.path.join(binfmt, "register"), "w") as f:
        f.write(BINFMT_MAGIC + os.path.join(root, QEMU) + ":OCF")
    mount("proc", os.path.join(root, "proc"), "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC)
    mount("/dev", os.path.join(root, "dev"), None, MS_BIND | MS_REC)
    mount("/sys", os.path.join(root, "sys"), None, MS_BIND | MS_REC)
    mount(build_dir, os.path.join(root, "mnt/qtl"), None, MS_BIND)
    os.chroot(root)
    os.chdir(workdir)


def probe():
    """In the new namespaces: a binfmt_misc of their own, nothing else."""
    import tempfile

    mount("none", "/", None, MS_REC | MS_PRIVATE)
    folder = tempfile.mkdtemp()
    try:
        mount("binfmt_misc", folder, "binfmt_misc", MS_NOSUID | MS_NODEV | MS_NOEXEC)
    except OSError as error:
        fail("ARM64 tests skipped: this kernel gives user namespaces no binfmt_misc of "
             "their own (Linux 6.7 or later is needed; %s)" % error, SKIP)
    finally:
        libc.umount2(folder.encode(), 2)
        os.rmdir(folder)
    os._exit(0)


def main():
    probing = sys.argv[1:] == ["--probe"]
    if probing:
        root = build_dir = workdir = None
        command = []
    elif len(sys.argv) < 6 or sys.argv[4] != "--":
        fail("usage: arm64_namespace.py ROOT BUILD_DIR WORKDIR -- COMMAND...", 2)
    else:
        root, build_dir, workdir = sys.argv[1:4]
        command = sys.argv[5:]
    if not probing and not os.access(os.path.join(root, QEMU), os.X_OK):
        fail("%s has no %s: run scripts/setup.sh as root" % (root, QEMU))

    ready_r, ready_w = os.pipe()  # child -> parent: the user namespace exists
    mapped_r, mapped_w = os.pipe()  # parent -> child: the ids are mapped
    child = os.fork()
    if child == 0:
        os.close(ready_r)
        os.close(mapped_w)
        status = 0
        if libc.unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWPID) != 0:
            err = ctypes.get_errno()
            status = err
        os.write(ready_w, bytes([min(status, 255)]))
        if status != 0:
            fail("ARM64 tests skipped: this machine cannot create a user namespace "
                 "(%s; a chroot or a container without them, for instance)" % os.strerror(status),
                 SKIP)
        if os.read(mapped_r, 1) != b"1":
            fail("ARM64 tests skipped: the new user namespace's ids could not be mapped", SKIP)
        os.setgid(0)
        os.setuid(0)
        pid1 = os.fork()  # the first process of the new pid namespace
        if pid1 == 0:
            if probing:
                probe()
            try:
                enter_root(root, build_dir, workdir)
                os.execv(command[0], command)
            except OSError as error:
                fail(str(error))
        _, status = os.waitpid(pid1, 0)
        os._exit(os.waitstatus_to_exitcode(status) & 0xFF if os.WIFEXITED(status) else 1)

    os.close(ready_w)
    os.close(mapped_r)
    if os.read(ready_r, 1) == b"\0":
        try:
            write_maps(child)
            os.write(mapped_w, b"1")
        except OSError:
            os.write(mapped_w, b"0")
    _, status = os.waitpid(child, 0)
    if os.WIFSIGNALED(status):
        return 128 + os.WTERMSIG(status)
    return os.WEXITSTATUS(status)


if __name__ == "__main__":
    sys.exit(main())
