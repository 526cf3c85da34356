# Compiles the straightforward checked build: no fast path.
CPPFLAGS += -DVELLORIN_CHECKED_ONLY
