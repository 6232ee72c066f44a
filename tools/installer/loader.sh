#!/bin/sh
{ d=@DIGEST@ b=@BODYSIZE@ n=@BODYLINE@
  u=$(mktemp -d) || exit 1
  cat -- "$0" >"$u/setup" || {
    rm -rf "$u"
    echo "Tonefold installer: cannot copy the installer file ($0) into the folder $u." >&2
    exit 1
  }
  s=$({ head -c 14 "$u/setup"; printf %064d 0; tail -c +79 "$u/setup"; } | sha256sum)
  [ "$s" = "$d  -" ] && exec sh -c "$(tail -n +$n "$u/setup" | head -c $b)" "$0" "$u" "$@"
  rm -rf "$u"
  echo "Tonefold installer: this installer file is incomplete or damaged ($0); download it again." >&2
  exit 1
}
