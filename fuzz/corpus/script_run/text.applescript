set s to "ab"
repeat 30 times
	set s to s & s
end repeat
set AppleScript's text item delimiters to {","}
set t to text items of "a,b,c"
set n to count of characters of "héllo"
try
	repeat
	end repeat
on error m number e
	display dialog m
end try
return {n, t, character 2 of "xyz", text 2 thru 3 of "abcd", word 2 of "a b c"}
