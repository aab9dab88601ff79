# Sourced by the scripts: `stage NAME` announces a stage and, when the next begins or the
# script ends, how long the last one took; nothing runs for long without a line.
stage_name=""
stage_start=0
stage() {
  stage_end
  stage_name=$1
  stage_start=$(date +%s)
  echo "== $stage_name"
}
stage_end() {
  [ -n "$stage_name" ] && echo "== $stage_name: done in $(( $(date +%s) - stage_start )) s"
  stage_name=""
}
trap 'status=$?; [ $status -eq 0 ] && stage_end; exit $status' EXIT
