# The gdb session that docs/debugging.md runs: gdb-multiarch -x docs/session.gdb
set trace-commands on
info registers pc sp
break SendControlData
continue
monitor press
watch key_flag
continue
bt
delete
break SendGSData
continue
print GSdata[0]@3
monitor cycles
monitor frames
detach
