# Shortcuts for the project's scripts; each installs what it needs.
.PHONY: demo test check bench bench-sparse sanitize valgrind fuzz

demo:
	bash tools/demo.sh

test:
	bash tools/test.sh

check:
	bash tools/check.sh

bench:
	$(MAKE) -C bench

bench-sparse:
	$(MAKE) -C bench sparse

sanitize:
	bash tools/sanitize.sh

valgrind:
	bash tools/valgrind.sh

fuzz:
	bash tools/fuzz.sh
