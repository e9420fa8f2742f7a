# Thin wrapper over the two README commands.
.PHONY: run check
run:
	bash scripts/run
check:
	bash scripts/check
