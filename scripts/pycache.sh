# Sourced (with $repo set) by the scripts that run the test suite.
#
# The suite starts a few hundred interpreters: pytest's workers, the examples,
# the command line, every test that needs a fresh process. An interpreter that
# may not write bytecode (PYTHONDONTWRITEBYTECODE, or a standard library
# unpacked without its .pyc files, as the private CPython is) compiles every
# module it imports from source each time: importing zandrel then takes about
# 0.6 s instead of 0.13 s. The compiled files go to build/pycache, outside the
# source tree, so a setting that keeps bytecode out of the tree still holds.
export PYTHONPYCACHEPREFIX="$repo/build/pycache"
unset PYTHONDONTWRITEBYTECODE
