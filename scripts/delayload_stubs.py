#!/usr/bin/env python3
"""Writes the delay-loading stubs of one shared library (x86-64, GNU as).

    delayload_stubs.py LIBRARY.so OUTPUT.S

Every function the library exports gets a stub of the same name: a jump
through a slot that first points at a binder. The first call of a function
loads the library (by its soname, with dlopen) and puts the function's own
address in the slot (falmira_delayload_bind in platform/delayload.cpp); later
calls cost one indirect jump. A program linked with these stubs instead of the
library starts without loading it, or anything it needs, until a function of
it is called.

Only functions are stubbed: a program that uses one of the library's variables
fails to link with the stubs, which is the sign to link the library itself."""
import re
import subprocess
import sys


def soname(path):
    out = subprocess.run(["readelf", "-d", path], check=True, capture_output=True, text=True).stdout
    m = re.search(r"\(SONAME\)\s+Library soname: \[([^\]]+)\]", out)
    if not m:
        sys.exit("delayload_stubs: %s has no soname" % path)
    return m.group(1)


def functions(path):
    out = subprocess.run(["nm", "-D", "--defined-only", "--format=posix", path], check=True,
                         capture_output=True, text=True).stdout
    names = set()
    for line in out.splitlines():
        parts = line.split()
        if len(parts) < 2 or parts[1] not in ("T", "W", "i"):
            continue
        name = parts[0].split("@")[0]
        if re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", name) and not name.startswith("_"):
            names.add(name)
    return sorted(names)


# The binder is reached with the function's index in %r11. Argument registers
# (and %rax, the vector-register count of a variadic call) are kept across it.
BINDER = """\
.Lbind:
    push %rdi
    push %rsi
    push %rdx
    push %rcx
    push %r8
    push %r9
    push %rax
    sub $128, %rsp
    movdqu %xmm0, 0(%rsp)
    movdqu %xmm1, 16(%rsp)
    movdqu %xmm2, 32(%rsp)
    movdqu %xmm3, 48(%rsp)
    movdqu %xmm4, 64(%rsp)
    movdqu %xmm5, 80(%rsp)
    movdqu %xmm6, 96(%rsp)
    movdqu %xmm7, 112(%rsp)
    lea .Llibrary(%rip), %rdi
    mov %r11, %rsi
    call falmira_delayload_bind
    mov %rax, %r11
    movdqu 0(%rsp), %xmm0
    movdqu 16(%rsp), %xmm1
    movdqu 32(%rsp), %xmm2
    movdqu 48(%rsp), %xmm3
    movdqu 64(%rsp), %xmm4
    movdqu 80(%rsp), %xmm5
    movdqu 96(%rsp), %xmm6
    movdqu 112(%rsp), %xmm7
    add $128, %rsp
    pop %rax
    pop %r9
    pop %r8
    pop %rcx
    pop %rdx
    pop %rsi
    pop %rdi
    jmp *%r11
"""


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    library, output = sys.argv[1], sys.argv[2]
    name = soname(library)
    funcs = functions(library)
    out = ["# Delay-loading stubs of %s, written by scripts/delayload_stubs.py." % name, "    .text"]
    for i, f in enumerate(funcs):
        out += ["    .globl %s" % f, "    .type %s, @function" % f, "%s:" % f,
                "    jmp *.Lslot%d(%%rip)" % i, "    .size %s, .-%s" % (f, f),
                ".Lfirst%d:" % i, "    mov $%d, %%r11d" % i, "    jmp .Lbind"]
    out.append(BINDER)
    # The table the binder reads (its layout is DelayLoadedLibrary's).
    out += ["    .data", "    .balign 8", ".Llibrary:", "    .quad .Lsoname", "    .quad .Lnames",
            "    .quad .Lslots", "    .quad %d" % len(funcs), "    .quad 0", ".Lslots:"]
    out += ["    .Lslot%d: .quad .Lfirst%d" % (i, i) for i in range(len(funcs))]
    out += ["    .section .data.rel.ro", "    .balign 8", ".Lnames:"]
    out += ["    .quad .Lname%d" % i for i in range(len(funcs))]
    out += ["    .section .rodata", ".Lsoname: .string \"%s\"" % name]
    out += [".Lname%d: .string \"%s\"" % (i, f) for i, f in enumerate(funcs)]
    out.append('    .section .note.GNU-stack,"",@progbits')
    with open(output, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
