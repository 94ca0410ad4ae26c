# Turns the shell's symbols into a linker script. Its inline variables replace the probe's own copies.
s/^(\w+) [BDRT] ([0-9a-f]+).*/PROVIDE_HIDDEN(\1 = 0x\2);/p
s/^(\w*7kandrel\w+) [uV] ([0-9a-f]+).*/HIDDEN(\1 = 0x\2);/p
