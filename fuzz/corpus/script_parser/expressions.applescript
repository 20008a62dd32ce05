property p : {1, -2.5E3, {a:"x"}}
global g
on f(a, b)
	local c
	set c to {a, b} & {x:1}
	copy c to d
	set end of d to "¬"
	if a is not b and (a ≥ 2 or b contains "x") then
		return item -1 of d
	else if a starts with "q" then
		return text 2 thru -1 of a
	else
		repeat with i from 1 to 3 by 2
			set AppleScript's text item delimiters to {",", ";"}
			exit repeat
		end repeat
	end if
	try
		error "boom" number 5
	on error m number n
		log m & n as text
	end try
	tell application "System Events" to keystroke "a" using {command down}
	display dialog "x" buttons {"A", "B"} default button 2 giving up after 1
	return (count words of |weird name|) div 2 mod 3 ^ 2
end f
