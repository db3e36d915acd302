// Writes jp_national_holidays_1970_2050.tsv from two independent sources and stops when they
// disagree on any date: @holiday-jp/holiday_jp (a table kept from the gazette) and
// japanese-holidays (rules). Run once from a folder where both are installed:
//   npm install @holiday-jp/holiday_jp@2.5.1 japanese-holidays@1.0.10
//   NODE_PATH=./node_modules node make_golden.js > jp_national_holidays_1970_2050.tsv
'use strict';
const table = require('@holiday-jp/holiday_jp/lib/holidays.js').holidays
    || require('@holiday-jp/holiday_jp/lib/holidays.js').default
    || require('@holiday-jp/holiday_jp/lib/holidays.js');
const rules = require('japanese-holidays');

const pad = (n) => String(n).padStart(2, '0');
const fromTable = new Map();
for (const [date, h] of Object.entries(table)) {
    const year = Number(date.slice(0, 4));
    if (year >= 1970 && year <= 2050)
        fromTable.set(date, h.name);
}
const fromRules = new Map();
for (let year = 1970; year <= 2050; ++year)
    for (const h of rules.getHolidaysOf(year))
        fromRules.set(`${year}-${pad(h.month)}-${pad(h.date)}`, h.name);

const differ = [...new Set([...fromTable.keys(), ...fromRules.keys()])]
    .filter((d) => !fromTable.has(d) || !fromRules.has(d));
if (differ.length) {
    console.error('the sources disagree on: ' + differ.sort().join(', '));
    process.exit(1);
}
// The rules package writes the names as the law does (振替休日, 国民の休日); the table's own
// wording follows in a third column.
process.stdout.write('# date\tname (japanese-holidays)\tname (@holiday-jp/holiday_jp)\n');
for (const date of [...fromTable.keys()].sort())
    process.stdout.write(`${date}\t${fromRules.get(date)}\t${fromTable.get(date)}\n`);
