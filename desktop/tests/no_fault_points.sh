#!/bin/sh
# no_fault_points.sh TEST_VARIANT PROGRAM...: the variable that sets off a fault point is named
# in the test variant, which links the fault points, and in none of the programs.
name=TALVEX_FAULT_AT
variant=$1
shift
grep -qa "$name" "$variant" || { echo "$variant does not name $name: the check would find nothing"; exit 1; }
status=0
for program in "$@"; do
  if [ ! -f "$program" ]; then
    echo "$program is not built"
    status=1
  elif grep -qa "$name" "$program"; then
    echo "$program holds fault points: it names $name"
    status=1
  fi
done
exit $status
