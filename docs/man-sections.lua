-- docs/timechart.md as part of the manual page: its title is dropped (the page has its own),
-- its "##" sections become the page's sections, written in capitals (NAME, EXIT STATUS ...)
-- as man(7) and the tools that index manual pages expect, and "###" their subsections.
function Header(el)
  if el.level == 1 then return {} end
  el.level = el.level - 1
  if el.level == 1 then
    el.content = pandoc.walk_inline(pandoc.Span(el.content), {
      Str = function(s) return pandoc.Str(pandoc.text.upper(s.text)) end,
      Code = function(c) return pandoc.Code(pandoc.text.upper(c.text)) end,
    }).content
  end
  return el
end

-- A terminal in the C locale has no glyphs for Japanese, and groff warns of every one it cannot
-- draw; examples in Japanese (a chart and what follows it) are left to the Markdown page.
local function japanese(block)
  return block.t == "CodeBlock" and block.text:find("[\xE3-\xEF]") ~= nil
end

function Blocks(blocks)
  local kept = pandoc.List()
  for i, block in ipairs(blocks) do
    if not japanese(block) then
      kept:insert(block)
    elseif i == 1 or not japanese(blocks[i - 1]) then
      kept:insert(pandoc.Para({pandoc.Emph(pandoc.Str("(This example is in Japanese: see timechart.md in quenbel's documentation.)"))}))
    end
  end
  return kept
end

-- tbl squeezes text cells into columns it cannot fill and warns of every line it cannot adjust;
-- a table becomes a list of tagged paragraphs, as manual pages list their options: the first
-- cell is the tag, the middle cells follow it in brackets with their heading, the last is the
-- paragraph. "| `.wait` N | a number | ... |" becomes ".wait N (Argument: a number)".
function Table(el)
  local heading = el.head.rows[1] and el.head.rows[1].cells or {}
  local items = pandoc.List()
  for _, body in ipairs(el.bodies) do
    for _, row in ipairs(body.body) do
      local cells = row.cells
      local term = pandoc.utils.blocks_to_inlines(cells[1].contents)
      for i = 2, #cells - 1 do
        term:insert(pandoc.Space())
        term:insert(pandoc.Str("(" .. pandoc.utils.stringify(heading[i].contents) .. ":"))
        term:insert(pandoc.Space())
        term:extend(pandoc.utils.blocks_to_inlines(cells[i].contents))
        term:insert(pandoc.Str(")"))
      end
      items:insert({term, {cells[#cells].contents}})
    end
  end
  return pandoc.DefinitionList(items)
end

-- Lists of "- `-W` — what it does" (options, variables, files) become tagged paragraphs, as
-- manual pages list them: the tag is what comes before the dash.
function BulletList(el)
  local items = pandoc.List()
  for _, item in ipairs(el.content) do
    local first = item[1]
    if not first or (first.t ~= "Plain" and first.t ~= "Para") then return nil end
    local dash
    for i, inline in ipairs(first.content) do
      if inline.t == "Str" and inline.text == "—" then dash = i break end
    end
    if not dash or dash < 3 then return nil end
    local term = pandoc.List({table.unpack(first.content, 1, dash - 2)})
    local text = pandoc.List({table.unpack(first.content, dash + 2)})
    local blocks = pandoc.List({pandoc.Plain(text)})
    blocks:extend({table.unpack(item, 2)})
    items:insert({term, {blocks}})
  end
  return pandoc.DefinitionList(items)
end
