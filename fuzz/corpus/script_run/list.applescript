set l to {}
repeat with i from 1 to 50
	set end of l to i * 2
end repeat
copy l to m
set item 1 of m to "x"
return (count of l) & (item -1 of l) & (rest of m) & {a:1} as list
