# Search folds case and accents alike in every script, and finds nothing
# else: French accents, Japanese kana with and without their marks (the
# marks dropped, kana of each kind kept apart), English, emoji, and text
# mixing them, newest first.

tap +
type Crème brûlée à la française
back
tap +
type 灯台守は夜明けに歩いた
back
tap +
type ガイドブックを読む
back
tap +
type Lighthouse keeper's log
back
tap +
type Pizza 🍕 and 🎉 party
back
tap +
type Noël à Tōkyō 東京 ÉCOLE
back
tap +
type STRASSE und Straße
back
back

tap Search
type creme
expect 1. "Crème brûlée à la française"
expect-not 2. "
back
tap Search
type BRULEE
expect 1. "Crème brûlée à la française"
expect-not 2. "
back
tap Search
type française
expect 1. "Crème brûlée à la française"
expect-not 2. "
back
tap Search
type 灯台
expect 1. "灯台守は夜明けに歩いた"
expect-not 2. "
back
tap Search
type 夜明け
expect 1. "灯台守は夜明けに歩いた"
expect-not 2. "
back
tap Search
type カイト
expect 1. "ガイドブックを読む"
expect-not 2. "
back
tap Search
type がいど
expect-not 1. "
back
tap Search
type ガイド
expect 1. "ガイドブックを読む"
expect-not 2. "
back
tap Search
type lighthouse
expect 1. "Lighthouse keeper's log"
expect-not 2. "
back
tap Search
type KEEPER'S
expect 1. "Lighthouse keeper's log"
expect-not 2. "
back
tap Search
type 🍕
expect 1. "Pizza 🍕 and 🎉 party"
expect-not 2. "
back
tap Search
type 🎉 party
expect 1. "Pizza 🍕 and 🎉 party"
expect-not 2. "
back
tap Search
type noel a tokyo
expect 1. "Noël à Tōkyō 東京 ÉCOLE"
expect-not 2. "
back
tap Search
type 東京 ecole
expect 1. "Noël à Tōkyō 東京 ÉCOLE"
expect-not 2. "
back
tap Search
type école
expect 1. "Noël à Tōkyō 東京 ÉCOLE"
expect-not 2. "
back
tap Search
type strasse
expect 1. "STRASSE und Straße"
expect-not 2. "
back
tap Search
type straße
expect 1. "STRASSE und Straße"
expect-not 2. "
back
tap Search
type e
expect 1. "STRASSE und Straße"
expect 2. "Noël à Tōkyō 東京 ÉCOLE"
expect 3. "Lighthouse keeper's log"
expect 4. "Crème brûlée à la française"
expect 5. "This is your first note. "
expect-not 6. "
back
tap Search
type "a "
expect 1. "Noël à Tōkyō 東京 ÉCOLE"
expect 2. "Pizza 🍕 and 🎉 party"
expect 3. "Crème brûlée à la française"
expect-not 4. "
back
tap Search
type ｔｏｋｙｏ
expect-not 1. "
back
tap Search
type ß
expect 1. "STRASSE und Straße"
expect 2. "This is your first note. "
expect-not 3. "
back
