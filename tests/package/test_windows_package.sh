#!/usr/bin/env bash
# The Windows package as a user downloads it: SHA256SUMS beside the zip
# verifies it; everything in the zip is under one folder named with the
# version; README.txt is there in Chinese and English with Windows line ends;
# both executables carry the version resource (file and product version,
# product name, description) and the icon rendered in the build, and are
# hardened (ASLR, no-execute data, stack protector).
#   test_windows_package.sh DIR NAME VERSION ICO
#     DIR holds NAME.zip and SHA256SUMS; ICO is the build's icreverse.ico.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
dir=$1
name=$2
version=$3
ico=$4
source "$root/tests/e2e/checks.sh"

(cd "$dir" && sha256sum --check --quiet SHA256SUMS >/dev/null 2>&1)
check "$?" "0" "SHA256SUMS verifies the zip"
check "$(awk '{print $2}' "$dir/SHA256SUMS")" "$name.zip" "SHA256SUMS names the zip"
check "$(unzip -Z1 "$dir/$name.zip" | grep -c -v "^$name/")" "0" "everything in the zip is under $name/"
check "$(grep -c -F "$version" <<<"$name")" "1" "the zip's folder is named with the version $version"
unzip -q "$dir/$name.zip" -d "$work"
pkg=$work/$name

readme=$pkg/README.txt
check "$(grep -c $'\r$' "$readme"):$(wc -l <"$readme")" "$(wc -l <"$readme"):$(wc -l <"$readme")" \
  "README.txt has Windows line ends"
check "$(head -n 1 "$readme" | tr -d '\r')" "icreverse $version for Windows (64-bit)" "README.txt names the version"
for words in '【中文】' '[English]' '"SQL Server"' '%LOCALAPPDATA%\icreverse\journals' 'restore --journal latest' \
  'restore --backup run.sqlite' "certutil -hashfile $name.zip SHA256" '撤销一次运行' '@VERSION@'; do
  want=1
  [ "$words" = '@VERSION@' ] && want=0
  check "$(grep -c -m1 -F -- "$words" "$readme")" "$want" "README.txt: $words"
done

# Hardening of both executables, read from their PE headers: ASLR (a
# relocatable image, DYNAMIC_BASE, with 64-bit entropy, HIGH_ENTROPY_VA),
# no-execute data (NX_COMPAT), and the stack protector linked in (its
# failure message is in the file; its DLL, libssp-0.dll, is not imported).
for exe in icreverse.exe icreverse-cli.exe; do
  x86_64-w64-mingw32-objdump -p -h "$pkg/$exe" >"$work/$exe.pe"
  characteristics=$((16#$(sed -n 's/^DllCharacteristics[[:space:]]*\([0-9a-fA-F]*\)$/\1/p' "$work/$exe.pe")))
  for flag in DYNAMIC_BASE:0x40 HIGH_ENTROPY_VA:0x20 NX_COMPAT:0x100; do
    check "$((characteristics & ${flag#*:}))" "$((${flag#*:}))" "$exe: DllCharacteristics has ${flag%%:*}"
  done
  check "$(grep -c -E '^ +[0-9]+ +\.reloc ' "$work/$exe.pe")" "1" "$exe: has relocations (.reloc), so ASLR can move it"
  check "$(grep -c -a -F '*** stack smashing detected ***' "$pkg/$exe")" "1" "$exe: the stack protector is linked in"
  check "$(grep -c -i 'DLL Name: libssp' "$work/$exe.pe")" "0" "$exe: imports no libssp DLL"
done

# A 32-bit little-endian number from 8 hex digits as od prints its bytes.
le32() { echo $((16#${1:6:2}${1:4:2}${1:2:2}${1:0:2})); }
# The value after `key` in the version resource's strings (UTF-16).
string_value() { strings -el "$1" | awk -v key="$2" 'prev == key { print; exit } { prev = $0 }'; }

icotool -l "$ico" >"$work/built-icons"
for exe in icreverse.exe icreverse-cli.exe; do
  res=$work/$exe.version
  wrestool -x --raw --type=16 "$pkg/$exe" >"$res" 2>/dev/null
  check "$(strings -el "$res" | head -n 1)" "VS_VERSION_INFO" "$exe has a version resource"
  # VS_FIXEDFILEINFO: after its signature FEEF04BD, the structure version and
  # then file version and product version, each as two 32-bit halves
  hex=$(od -A n -t x1 -v "$res" | tr -d ' \n')
  fixed=${hex#*bd04effe}
  for which in file:8 product:24; do
    at=${which#*:}
    ms=$(le32 "${fixed:$at:8}")
    ls=$(le32 "${fixed:$((at + 8)):8}")
    check "$((ms >> 16)).$((ms & 65535)).$((ls >> 16)).$((ls & 65535))" "$version.0" \
      "$exe: the fixed ${which%%:*} version"
  done
  check "$(string_value "$res" FileVersion)" "$version" "$exe: FileVersion"
  check "$(string_value "$res" ProductVersion)" "$version" "$exe: ProductVersion"
  check "$(string_value "$res" ProductName)" "icreverse" "$exe: ProductName"
  check "$(string_value "$res" OriginalFilename)" "$exe" "$exe: OriginalFilename"
  check "$(string_value "$res" FileDescription | grep -c "^${exe%.exe}: ")" "1" "$exe: FileDescription"

  # the icon Explorer shows: the build's icreverse.ico, every size, same pixels
  wrestool -x --type=14 "$pkg/$exe" >"$work/$exe.ico" 2>/dev/null
  icotool -l "$work/$exe.ico" >"$work/$exe.icons" 2>&1
  check "$(cmp -s "$work/built-icons" "$work/$exe.icons" && echo same)" "same" \
    "$exe: the icon has the sizes of the build's ($(grep -c . "$work/built-icons") images)"
  for index in 1 3 7; do
    icotool -x --index=$index -o "$work/shipped.png" "$work/$exe.ico" 2>/dev/null
    icotool -x --index=$index -o "$work/built.png" "$ico" 2>/dev/null
    check "$(cmp -s "$work/shipped.png" "$work/built.png" && [ -s "$work/built.png" ] && echo same)" "same" \
      "$exe: icon image $index is the one rendered from the drawing"
  done
done
finish
